// Named cursor shapes: wp_cursor_shape_manager_v1 at version 2. A device made for a
// wl_pointer sets the cursor under the rule of wl_pointer.set_cursor: from the client with
// the pointer focus and with the serial of the latest enter, else it is ignored.
#include "cursor-shape-v1-server-protocol.h"

#include <memory>

#include "resource.hpp"
#include "seat_core.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

using Shared = std::shared_ptr<Seat::Core>;

// The newest shape each version of the device knows.
uint32_t last_shape(int version) {
    return version >= 2 ? WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_ALL_RESIZE : WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_ZOOM_OUT;
}

void set_shape(wl_client*, wl_resource* device, uint32_t serial, uint32_t shape) {
    if (shape < WP_CURSOR_SHAPE_DEVICE_V1_SHAPE_DEFAULT || shape > last_shape(wl_resource_get_version(device))) {
        wl_resource_post_error(device, WP_CURSOR_SHAPE_DEVICE_V1_ERROR_INVALID_SHAPE, "no cursor shape %u", shape);
        return;
    }
    Seat::Core& seat = **static_cast<const Shared*>(wl_resource_get_user_data(device));
    if (!detail::cursor_request_holds(seat, device, serial)) return;
    if (seat.handlers.cursor_changed)
        seat.handlers.cursor_changed(CursorImage{.kind = CursorImage::Kind::named, .shape = shape});
}

const struct wp_cursor_shape_device_v1_interface device_implementation = {
    .destroy = detail::destroy_request,
    .set_shape = set_shape,
};

const struct wp_cursor_shape_manager_v1_interface cursor_shape_implementation = {
    .destroy = detail::destroy_request,
    .get_pointer =
        [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource* pointer) {
            wl_resource* device = detail::make_resource(client, wp_cursor_shape_device_v1_interface,
                                                        wl_resource_get_version(manager), id);
            if (device != nullptr)
                detail::implement(device, &device_implementation,
                                  std::make_unique<Shared>(detail::seat_of_pointer(pointer)));
        },
    // The seat has no tablet, so no client holds a tablet tool to name here.
    .get_tablet_tool_v2 =
        [](wl_client*, wl_resource* resource, uint32_t, wl_resource*) {
            detail::not_served(resource, "wp_cursor_shape_manager_v1.get_tablet_tool_v2");
        },
};

}  // namespace

Global cursor_shape_global(Display& display) {
    return detail::plain_global(display, wp_cursor_shape_manager_v1_interface, 2, Visibility::everyone,
                                cursor_shape_implementation);
}

}  // namespace velmora::wayland
