// The running applications the Background portal reports: every application id that has a
// toplevel, active when one of its windows (or a menu over it) has the keyboard.
#include <algorithm>
#include <map>

#include "velmora/compositor/compositor_state.hpp"
#include "velmora/compositor/windows.hpp"
#include "velmora/wayland/shell_handler.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

namespace {

// The surface under the popups the focus may sit on: a popup's chain of parents ends at it.
wl_resource* under_the_menus(wayland::Display& display, wl_resource* focus) {
    std::map<wl_resource*, wl_resource*> parents;
    for (wayland::Popup* popup : wayland::live_popups(display)) {
        if (wayland::Surface* parent = popup->parent()) parents[popup->surface().resource()] = parent->resource();
    }
    // Each step climbs one popup; a chain is never longer than the popups.
    for (std::size_t steps = 0; steps <= parents.size(); ++steps) {
        const auto up = parents.find(focus);
        if (up == parents.end()) break;
        focus = up->second;
    }
    return focus;
}

}  // namespace

void VelmoraCompositor::report_running_apps(wl_resource* focus) {
    wl_resource* focused = focus != nullptr ? under_the_menus(display, focus) : nullptr;
    RunningApps counted;
    if (windows != nullptr) {
        for (const auto& [id, toplevel] : windows->toplevels()) {
            const std::optional<std::string>& app = toplevel->app_id();
            if (!app || app->empty()) continue;
            const std::uint32_t state = focused != nullptr && toplevel->surface().resource() == focused ? 2 : 1;
            std::uint32_t& recorded = counted.apps[*app];
            recorded = std::max(recorded, state);
        }
    }
    if (!hub) return;
    const bool changed = hub->running_apps.with([&counted](RunningApps& stored) {
        const bool differs = stored != counted;
        stored = std::move(counted);
        return differs;
    });
    if (changed) hub->portals.tell(told::RunningAppsChanged{});
}

void VelmoraCompositor::the_running_apps_changed() {
    check(seat != nullptr, "the seat lives as long as the loop");
    report_running_apps(seat->keyboard_focus());
}

}  // namespace velmora::compositor
