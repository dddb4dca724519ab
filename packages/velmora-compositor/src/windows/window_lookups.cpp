// The windows' lookups by the shell's ids, and the outputs a new toplevel enters.
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"

namespace velmora::compositor {

// Walks toplevels_ in creation order and returns the first toplevel whose shell id matches, or
// null when none does.
wayland::Toplevel* Windows::toplevel_for(std::string_view id) const {
    for (const auto& [window, toplevel] : toplevels_) {
        if (window == id) return toplevel;
    }
    return nullptr;
}

// A value comes only for a registered toplevel whose bounds were remembered; an unknown surface, a
// popup or a toplevel with no bounds yet gives nullopt.
std::optional<Bounds> Windows::bounds_of(const wayland::Surface& surface) const {
    const auto found = windows_.find(&surface);
    if (found == windows_.end() || found->second.role != Role::Toplevel) return std::nullopt;
    const auto bounds = app_bounds_.find(found->second.id);
    if (bounds == app_bounds_.end()) return std::nullopt;
    return bounds->second;
}

void Windows::remember_bounds(const std::string& id, const Bounds& bounds) { app_bounds_.insert_or_assign(id, bounds); }

// Enters the surface on each live output whatever its bounds, before the shell has placed it.
void Windows::enter_every_output(wayland::Surface& surface) {
    for (LiveOutput& live : state_.outputs) live.output.enter(surface.resource());
}

}  // namespace velmora::compositor
