// Surfaces that take the desktop's shortcuts: zwp_keyboard_shortcuts_inhibit_manager_v1.
// Each inhibitor hangs on its surface as a destroy listener, which is how the surface's
// inhibitor is found again and how it learns that the surface went.
#include "keyboard-shortcuts-inhibit-unstable-v1-server-protocol.h"

#include <memory>
#include <utility>

#include "resource.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/shortcuts_inhibit.hpp"

namespace velmora::wayland {

namespace {

using Changed = std::shared_ptr<const ShortcutsInhibitChanged>;

struct ShortcutsInhibitor {
    wl_listener surface_gone{};
    // Nothing once the surface went; the object then stays without effect.
    wl_resource* surface = nullptr;
    wl_resource* resource = nullptr;
    bool active = true;
    Changed changed;

    ShortcutsInhibitor() = default;
    ShortcutsInhibitor(const ShortcutsInhibitor&) = delete;
    ShortcutsInhibitor& operator=(const ShortcutsInhibitor&) = delete;
    // The object went: the surface no longer has an inhibitor.
    ~ShortcutsInhibitor() {
        if (surface == nullptr) return;
        wl_list_remove(&surface_gone.link);
        if (*changed) (*changed)(surface, false);
    }
};

// libwayland unlinks the listener before it runs.
void surface_gone(wl_listener* listener, void*) {
    ShortcutsInhibitor* inhibitor = wl_container_of(listener, inhibitor, surface_gone);
    inhibitor->surface = nullptr;
}

ShortcutsInhibitor* inhibitor_of(wl_resource* surface) {
    wl_listener* listener = wl_resource_get_destroy_listener(surface, surface_gone);
    if (listener == nullptr) return nullptr;
    ShortcutsInhibitor* inhibitor = wl_container_of(listener, inhibitor, surface_gone);
    return inhibitor;
}

const struct zwp_keyboard_shortcuts_inhibitor_v1_interface shortcuts_inhibitor_implementation = {
    .destroy = detail::destroy_request,
};

void inhibit_shortcuts(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* surface,
                       wl_resource*) {
    if (inhibitor_of(surface) != nullptr) {
        wl_resource_post_error(manager, ZWP_KEYBOARD_SHORTCUTS_INHIBIT_MANAGER_V1_ERROR_ALREADY_INHIBITED,
                               "the surface already inhibits the seat's shortcuts");
        return;
    }
    wl_resource* resource = detail::make_resource(client, zwp_keyboard_shortcuts_inhibitor_v1_interface,
                                                  wl_resource_get_version(manager), id);
    if (resource == nullptr) return;
    auto inhibitor = std::make_unique<ShortcutsInhibitor>();
    inhibitor->surface_gone.notify = surface_gone;
    inhibitor->surface = surface;
    inhibitor->resource = resource;
    inhibitor->changed = *static_cast<const Changed*>(wl_resource_get_user_data(manager));
    wl_resource_add_destroy_listener(surface, &inhibitor->surface_gone);
    const Changed changed = inhibitor->changed;
    detail::implement(resource, &shortcuts_inhibitor_implementation, std::move(inhibitor));
    zwp_keyboard_shortcuts_inhibitor_v1_send_active(resource);
    if (*changed) (*changed)(surface, true);
}

const struct zwp_keyboard_shortcuts_inhibit_manager_v1_interface shortcuts_inhibit_implementation = {
    .destroy = detail::destroy_request,
    .inhibit_shortcuts = inhibit_shortcuts,
};

}  // namespace

bool shortcuts_inhibited(wl_resource* surface) {
    const ShortcutsInhibitor* inhibitor = inhibitor_of(surface);
    return inhibitor != nullptr && inhibitor->active;
}

void set_shortcuts_inhibitor_active(wl_resource* surface, bool active) {
    ShortcutsInhibitor* inhibitor = inhibitor_of(surface);
    if (inhibitor == nullptr || inhibitor->active == active) return;
    inhibitor->active = active;
    if (active)
        zwp_keyboard_shortcuts_inhibitor_v1_send_active(inhibitor->resource);
    else
        zwp_keyboard_shortcuts_inhibitor_v1_send_inactive(inhibitor->resource);
}

Global keyboard_shortcuts_inhibit_global(Display& display, ShortcutsInhibitChanged changed) {
    auto shared = std::make_shared<const ShortcutsInhibitChanged>(std::move(changed));
    return Global(display, zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1, Visibility::everyone,
                  [shared](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource = detail::make_resource(
                          client, zwp_keyboard_shortcuts_inhibit_manager_v1_interface, version, id);
                      if (resource != nullptr)
                          detail::implement(resource, &shortcuts_inhibit_implementation, std::make_unique<Changed>(shared));
                  });
}

}  // namespace velmora::wayland
