// Content-type hints of surfaces: wp_content_type_manager_v1.
#include "content-type-v1-server-protocol.h"

#include "resource.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

const struct wp_content_type_manager_v1_interface implementation = {
    .destroy = detail::destroy_request,
    .get_surface_content_type =
        [](wl_client*, wl_resource* resource, uint32_t, wl_resource*) {
            detail::not_served(resource, "wp_content_type_manager_v1.get_surface_content_type");
        },
};

}  // namespace

Global content_type_global(Display& display) {
    return detail::plain_global(display, wp_content_type_manager_v1_interface, 1, Visibility::everyone,
                                implementation);
}

}  // namespace velmora::wayland
