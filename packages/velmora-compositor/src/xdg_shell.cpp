// The windows' lookups by the shell's ids, the outputs a new toplevel enters, and open menus
// meeting the shell's keyboard focus.
#include "velmora/compositor/compositor_state.hpp"
#include "velmora/compositor/windows.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor {

// Returns the first toplevel carrying the id, in creation order, or null.
wayland::Toplevel* Windows::toplevel_for(std::string_view id) const {
    for (const auto& [window, toplevel] : toplevels_) {
        if (window == id) return toplevel;
    }
    return nullptr;
}

// nullopt unless the surface is a registered toplevel with remembered bounds.
std::optional<Bounds> Windows::bounds_of(const wayland::Surface& surface) const {
    const auto found = windows_.find(&surface);
    if (found == windows_.end() || found->second.role != Role::Toplevel) return std::nullopt;
    const auto bounds = app_bounds_.find(found->second.id);
    if (bounds == app_bounds_.end()) return std::nullopt;
    return bounds->second;
}

void Windows::remember_bounds(const std::string& id, const Bounds& bounds) { app_bounds_.insert_or_assign(id, bounds); }

// Enters the surface on every live output, whatever its bounds.
void Windows::enter_every_output(wayland::Surface& surface) {
    for (LiveOutput& live : state_.outputs) live.output.enter(surface.resource());
}

// With no grabbed menu this returns false and dismisses nothing. If the newest grabbed menu
// belongs to the window app_id names, that menu takes the keyboard and true is returned; otherwise
// every menu is dismissed and false is returned.
bool Windows::menus_keep_the_keyboard(const std::optional<std::string>& app_id) {
    if (popups_.grabbed().empty()) return false;
    const wayland::Popup& newest = *popups_.grabbed().back();
    if (app_id && popups_.window_under(newest) == app_id) {
        check(state_.seat != nullptr, "the seat lives as long as the windows");
        state_.seat->set_keyboard_focus(newest.surface().resource());
        return true;
    }
    popups_.dismiss_the_menus();
    return false;
}

}  // namespace velmora::compositor
