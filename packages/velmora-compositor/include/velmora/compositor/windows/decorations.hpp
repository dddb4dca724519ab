#pragma once
// Window frames are drawn by the shell around each window: every client that asks through
// either decoration protocol is told that the server side draws the frame, and whether it
// asked to draw its own is remembered per surface for the shell. Event-loop thread only.
#include <map>

#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor::decorations {

// Per surface: whether the client's last decoration request asked for client-side frames
// (false before the first).
class Decorations {
public:
    void ask_to_draw_its_frame(const wayland::Surface& surface, bool asks);
    bool asks_to_draw_its_frame(const wayland::Surface& surface) const;
    void forget(const wayland::Surface& surface) { asks_.erase(&surface); }

private:
    std::map<const wayland::Surface*, bool> asks_;
};

// The server side draws: the toplevel's next configure carries server_side, sent now when
// its initial configure is out and the state it sends changed.
void shell_draws_the_frame(wayland::Toplevel& toplevel);

}  // namespace velmora::compositor::decorations
