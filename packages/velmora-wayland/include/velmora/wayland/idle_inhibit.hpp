#pragma once
// Surfaces that keep the desktop awake, through zwp_idle_inhibit_manager_v1: what clients make
// and destroy is handed to the compositor, which decides what holds the desktop awake.
#include <functional>

struct wl_resource;

namespace velmora::wayland {

struct IdleInhibitHooks {
    // A client made an inhibitor on the surface.
    std::function<void(wl_resource* surface)> made;
    // A client destroyed one; the surface is nullptr when it went first. An inhibitor that goes
    // with its client is not reported: its surface goes too.
    std::function<void(wl_resource* surface)> destroyed;
};

}  // namespace velmora::wayland
