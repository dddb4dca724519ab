// Desktop windows: xdg_wm_base at version 6, which makes positioners and xdg_surfaces.
#include "xdg-shell-server-protocol.h"

#include "resource.hpp"
#include "velmora/wayland/globals.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland {

namespace detail {

void create_xdg_surface(wl_client* client, wl_resource* wm_base, uint32_t id, wl_resource* surface);

}  // namespace detail

namespace {

static_assert(window_management_capabilities[0] == XDG_TOPLEVEL_WM_CAPABILITIES_FULLSCREEN &&
              window_management_capabilities[1] == XDG_TOPLEVEL_WM_CAPABILITIES_MAXIMIZE &&
              window_management_capabilities[2] == XDG_TOPLEVEL_WM_CAPABILITIES_MINIMIZE &&
              window_management_capabilities[3] == XDG_TOPLEVEL_WM_CAPABILITIES_WINDOW_MENU);

void destroy_wm_base(wl_client*, wl_resource* resource) {
    if (detail::live_xdg_surfaces(resource) > 0) {
        wl_resource_post_error(resource, XDG_WM_BASE_ERROR_DEFUNCT_SURFACES,
                               "xdg_wm_base was destroyed before its xdg_surfaces");
        return;
    }
    wl_resource_destroy(resource);
}

const struct xdg_wm_base_interface xdg_shell_implementation = {
    .destroy = destroy_wm_base,
    .create_positioner = detail::create_positioner,
    .get_xdg_surface = detail::create_xdg_surface,
    // No ping is sent from here, so there is nothing for a pong to answer.
    .pong = [](wl_client*, wl_resource*, uint32_t) {},
};

}  // namespace

namespace detail {

int& live_xdg_surfaces(wl_resource* wm_base) { return *static_cast<int*>(wl_resource_get_user_data(wm_base)); }

}  // namespace detail

Global xdg_wm_base_global(Display& display) {
    return Global(display, xdg_wm_base_interface, 6, Visibility::everyone,
                  [](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource = detail::make_resource(client, xdg_wm_base_interface, version, id);
                      if (resource != nullptr) detail::implement(resource, &xdg_shell_implementation, std::make_unique<int>(0));
                  });
}

std::vector<Toplevel*> live_toplevels(Display& display) {
    auto shell = detail::shell_of(display.raw());
    return {shell->toplevels.begin(), shell->toplevels.end()};
}

std::vector<Popup*> live_popups(Display& display) {
    auto shell = detail::shell_of(display.raw());
    return {shell->popups.begin(), shell->popups.end()};
}

}  // namespace velmora::wayland
