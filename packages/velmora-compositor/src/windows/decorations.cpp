/*
 * Records per surface whether its client asked to draw its own frame, answering no for a surface
 * never recorded. It also switches a toplevel to server-side decoration and sends that configure.
 */
#include "velmora/compositor/windows/decorations.hpp"

namespace velmora::compositor::decorations {

void Decorations::ask_to_draw_its_frame(const wayland::Surface& surface, bool asks) {
    // Keyed by the surface's address, so a later call for the same surface replaces the earlier
    // answer.
    asks_.insert_or_assign(&surface, asks);
}

bool Decorations::asks_to_draw_its_frame(const wayland::Surface& surface) const {
    const auto found = asks_.find(&surface);
    return found != asks_.end() && found->second;
}

void shell_draws_the_frame(wayland::Toplevel& toplevel) {
    toplevel.pending().decoration_mode = wayland::DecorationMode::server_side;
    toplevel.send_pending_configure();
}

}  // namespace velmora::compositor::decorations
