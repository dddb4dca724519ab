// The running applications the Background portal reports: every application id that has a
// toplevel, active when one of its windows (or a menu over it) has the keyboard.
#include <algorithm>

#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/popups.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

void VelmoraCompositor::report_running_apps(wl_resource* focus) {
    // A menu's keyboard counts for the window under it.
    const wayland::Surface* surface = focus != nullptr ? wayland::Surface::from_resource(focus) : nullptr;
    const wl_resource* focused = surface != nullptr ? popups::window_under_menus(*surface).resource() : focus;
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
    const bool changed = hub->portals->backends().running_apps->with([&counted](RunningApps& stored) {
        const bool differs = stored != counted;
        stored = std::move(counted);
        return differs;
    });
    if (changed) hub->portals->tell(told::AppsChanged{});
}

void VelmoraCompositor::the_running_apps_changed() {
    check(seat != nullptr, "the seat lives as long as the loop");
    report_running_apps(seat->keyboard_focus());
}

}  // namespace velmora::compositor
