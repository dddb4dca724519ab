// Which outputs each window is on and the scale it should draw at, stated again whenever the
// screens change; and what the portals and the engine hear of a new desktop.
#include <cstring>

#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/wayland/fractional_scale.hpp"
#include "velmora/wayland/shell_handler.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

// Walks the outputs and the screens' entered flags side by side, entering the surface on each
// flagged output and leaving it on the rest; an index past the end of either list is skipped. The
// scale is then restated for the same bounds.
void VelmoraCompositor::place_window(wl_resource* surface, const std::optional<Bounds>& bounds) {
    const std::vector<bool> entered = screens->entered_by(bounds);
    for (std::size_t i = 0; i < outputs.size() && i < entered.size(); ++i) {
        if (entered[i]) {
            outputs[i].output.enter(surface);
        } else {
            outputs[i].output.leave(surface);
        }
    }
    prefer_scale(surface, bounds);
}

void VelmoraCompositor::prefer_scale(wl_resource* surface, const std::optional<Bounds>& bounds) {
    wayland::prefer_scale(surface, wayland::OutputScale(screens->preferred_scale(bounds)));
}

// Re-places each app toplevel by its remembered bounds and each live popup with no bounds. The
// chrome only gets its scale again and is neither entered nor left. Before the windows exist
// nothing is done.
void VelmoraCompositor::enter_the_displays_each_window_is_on() {
    if (windows == nullptr) return;
    for (const auto& [id, toplevel] : windows->toplevels())
        place_window(toplevel->surface().resource(), windows->bounds_of(toplevel->surface()));
    for (wayland::Popup* popup : wayland::live_popups(display)) place_window(popup->surface().resource(), std::nullopt);
    if (wayland::Toplevel* chrome = windows->chrome_toplevel()) prefer_scale(chrome->surface().resource(), std::nullopt);
}

// A surface that is a known toplevel picks its scale from its bounds; any other surface gets the
// scale chosen for no bounds.
void VelmoraCompositor::a_fractional_scale_was_made(wl_resource* surface) {
    std::optional<Bounds> bounds;
    if (windows != nullptr) {
        if (wayland::Surface* made = wayland::Surface::from_resource(surface)) bounds = windows->bounds_of(*made);
    }
    prefer_scale(surface, bounds);
}

}  // namespace velmora::compositor
