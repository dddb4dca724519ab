// One-pixel buffers of a single colour: wp_single_pixel_buffer_manager_v1.
#include "single-pixel-buffer-v1-server-protocol.h"

#include <wayland-server-protocol.h>

#include "resource.hpp"
#include "velmora/wayland/buffer.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

const struct wl_buffer_interface single_pixel_buffer_implementation = {
    .destroy = detail::destroy_request,
};

void create_buffer(wl_client* client, wl_resource*, uint32_t id, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    wl_resource* resource = detail::make_resource(client, wl_buffer_interface, 1, id);
    if (resource != nullptr)
        detail::implement(resource, &single_pixel_buffer_implementation,
                          std::make_unique<SinglePixelBuffer>(resource, std::array<uint32_t, 4>{r, g, b, a}));
}

const struct wp_single_pixel_buffer_manager_v1_interface single_pixel_manager_implementation = {
    .destroy = detail::destroy_request,
    .create_u32_rgba_buffer = create_buffer,
};

}  // namespace

SinglePixelBuffer::SinglePixelBuffer(wl_resource* resource, std::array<uint32_t, 4> rgba)
    : Buffer(resource), rgba_(rgba) {}

Global single_pixel_buffer_global(Display& display) {
    return detail::plain_global(display, wp_single_pixel_buffer_manager_v1_interface, 1, Visibility::everyone,
                                single_pixel_manager_implementation);
}

}  // namespace velmora::wayland
