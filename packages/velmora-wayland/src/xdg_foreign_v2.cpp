// Exported toplevels, second version: zxdg_exporter_v2 (no importer is offered).
#include "xdg-foreign-unstable-v2-server-protocol.h"

#include "exported.hpp"
#include "resource.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

const struct zxdg_exported_v2_interface xdg_foreign_v2_exported_implementation = {
    .destroy = detail::destroy_request,
};

const struct zxdg_exporter_v2_interface xdg_foreign_v2_implementation = {
    .destroy = detail::destroy_request,
    .export_toplevel =
        [](wl_client* client, wl_resource* exporter, uint32_t id, wl_resource* surface) {
            detail::make_exported(client, zxdg_exported_v2_interface, wl_resource_get_version(exporter), id, surface,
                                  &xdg_foreign_v2_exported_implementation, zxdg_exported_v2_send_handle);
        },
};

}  // namespace

Global xdg_exporter_v2_global(Display& display) {
    return detail::plain_global(display, zxdg_exporter_v2_interface, 1, Visibility::everyone, xdg_foreign_v2_implementation);
}

}  // namespace velmora::wayland
