// Capture sources of outputs: ext_output_image_capture_source_manager_v1, for privileged
// clients. A source names its display once, when it is made.
#include "ext-image-capture-source-v1-server-protocol.h"

#include <memory>
#include <utility>

#include "resource.hpp"
#include "screen_copy_impl.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

using Handler = detail::ScreenCopyHandle;

const struct ext_image_capture_source_v1_interface source_implementation = {
    .destroy = detail::destroy_request,
};

void create_source(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* output) {
    const Handler& handler = *static_cast<const Handler*>(wl_resource_get_user_data(manager));
    if (!handler) return detail::not_served(manager, "ext_output_image_capture_source_manager_v1.create_source");
    wl_resource* resource = detail::make_resource(client, ext_image_capture_source_v1_interface, 1, id);
    if (resource == nullptr) return;
    detail::implement(resource, &source_implementation,
                      std::make_unique<detail::CaptureSource>(detail::CaptureSource{handler->monitor_of(output)}));
}

const struct ext_output_image_capture_source_manager_v1_interface ext_image_capture_source_implementation = {
    .create_source = create_source,
    .destroy = detail::destroy_request,
};

}  // namespace

Global output_capture_source_global(Display& display, std::shared_ptr<ScreenCopyHandler> handler) {
    return detail::screen_copy_global(display, ext_output_image_capture_source_manager_v1_interface, 1, ext_image_capture_source_implementation,
                                      std::move(handler));
}

}  // namespace velmora::wayland
