#pragma once
// What the shell asks of the client windows: where each is shown (an empty rectangle hides
// it), its tiled, maximized and fullscreen states, closing it, and starting programs. Event-loop thread only; unknown ids are logged and ignored.
#include <vector>

#include "velmora/protocol/system_request.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

struct VelmoraCompositor;

namespace client_request {
struct AppBounds;
struct CloseApp;
struct Spawn;
struct WindowStates;
}  // namespace client_request

namespace client_requests {

// The shell's states replace the toplevel's tiled, maximized and fullscreen states; a
// version-1 toplevel, which knows no tiling, is maximized when tiled. The client hears of a
// change once its initial configure is out; before that, the initial configure carries it.
void set_window_states(wayland::Toplevel& toplevel, const std::vector<protocol::WindowState>& states);
// The states a toplevel of this version is configured with: the shell's in place of its
// tiled, maximized and fullscreen ones; the others (activated, ...) are kept.
wayland::ToplevelState with_the_shells_states(wayland::ToplevelState state, int version,
                                              const std::vector<protocol::WindowState>& states);

void set_app_bounds(VelmoraCompositor& state, const client_request::AppBounds& request);
void set_the_window_states(VelmoraCompositor& state, const client_request::WindowStates& request);
void close_app(VelmoraCompositor& state, const client_request::CloseApp& request);
void spawn(VelmoraCompositor& state, const client_request::Spawn& request);

}  // namespace client_requests
}  // namespace velmora::compositor
