/*
 * Applies the shell's window requests to Wayland toplevels. These requests place a window within
 * bounds or hide it, set its tiled, maximized and fullscreen states, close it or dismiss a popup,
 * and launch programs. Each request names a window by app_id, which Windows maps to a toplevel or
 * surface; a name with no match is logged at debug level and dropped. State changes are written
 * into the toplevel's pending state and sent as a single configure.
 */
#include "velmora/compositor/requests/window_requests.hpp"

#include <algorithm>
#include <utility>

#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/compositor/windows/activation.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::client_requests {

namespace {

constexpr const char* target = "velmora_compositor::client_requests";

using wayland::WindowState;

// Maps the shell's six window states one to one onto xdg states; a value outside the six reaches
// invariant_broken.
WindowState xdg_state(protocol::WindowState state) {
    switch (state) {
        case protocol::WindowState::TiledLeft:
            return WindowState::tiled_left;
        case protocol::WindowState::TiledRight:
            return WindowState::tiled_right;
        case protocol::WindowState::TiledTop:
            return WindowState::tiled_top;
        case protocol::WindowState::TiledBottom:
            return WindowState::tiled_bottom;
        case protocol::WindowState::Maximized:
            return WindowState::maximized;
        case protocol::WindowState::Fullscreen:
            return WindowState::fullscreen;
    }
    invariant_broken("a window state is one of the six the shell names");
}

// True for the four tiled edges only.
bool tiled(protocol::WindowState state) {
    return state == protocol::WindowState::TiledLeft || state == protocol::WindowState::TiledRight ||
           state == protocol::WindowState::TiledTop || state == protocol::WindowState::TiledBottom;
}

// Requests are handled only while the loop runs, when windows must already exist; check enforces
// this.
Windows& windows_of(VelmoraCompositor& state) {
    check(state.windows != nullptr, "the windows take the shell's requests while the loop runs");
    return *state.windows;
}

// The token a launched program's first window may take the focus with.
std::optional<std::string> a_launch_token(VelmoraCompositor& state) {
    return activation::mint(wayland::activation_tokens(state.display));
}

}  // namespace

// Returns state with all six shell-managed flags cleared and then exactly the listed ones set,
// leaving any other flags as they were. For a version 1 toplevel, a non-empty list with a tiled
// state and no fullscreen also sets maximized. For example, {TiledLeft} gives tiled_left plus
// maximized, while {TiledLeft, Fullscreen} gives tiled_left and fullscreen only.
wayland::ToplevelState with_the_shells_states(wayland::ToplevelState state, int version,
                                              const std::vector<protocol::WindowState>& states) {
    const bool has_fullscreen = std::ranges::find(states, protocol::WindowState::Fullscreen) != states.end();
    const bool add_maximized =
        version == 1 && !states.empty() && !has_fullscreen && std::ranges::any_of(states, tiled);
    // Clearing all six first turns off any state left out of the list, so an empty list clears
    // them all.
    for (const protocol::WindowState shell : {protocol::WindowState::TiledLeft, protocol::WindowState::TiledRight,
                                              protocol::WindowState::TiledTop, protocol::WindowState::TiledBottom,
                                              protocol::WindowState::Maximized, protocol::WindowState::Fullscreen})
        state.set(xdg_state(shell), false);
    for (const protocol::WindowState shell : states) state.set(xdg_state(shell), true);
    if (add_maximized) state.set(WindowState::maximized, true);
    return state;
}

// Pending is edited in place and sent at once, so each call produces exactly one configure for the
// client.
void set_window_states(wayland::Toplevel& toplevel, const std::vector<protocol::WindowState>& states) {
    wayland::ToplevelState& pending = toplevel.pending();
    pending = with_the_shells_states(pending, toplevel.version(), states);
    toplevel.send_pending_configure();
}

void set_app_bounds(VelmoraCompositor& state, const client_request::AppBounds& request) {
    Windows& windows = windows_of(state);
    wayland::Toplevel* toplevel = windows.toplevel_for(request.app_id);
    if (toplevel == nullptr) {
        log::debug(target, "bounds: a window with no toplevel", {log::Field::text("app_id", request.app_id)});
        return;
    }
    // Shown nowhere: an empty rectangle, or one with an edge that is not a number.
    if (!(request.left < request.right && request.top < request.bottom)) {
        // Hiding leaves the toplevel and its remembered bounds alone. For example, left 10 and
        // right 10 is empty and hides; an edge that is NaN fails every comparison, so the negated
        // test hides it too.
        hide(*state.frames, request.app_id);
        return;
    }
    // Placement, remembering the bounds and showing happen only for a non-empty rectangle, in that
    // order.
    const Bounds bounds{request.left, request.top, request.right, request.bottom};
    state.place_window(toplevel->surface().resource(), bounds);
    windows.remember_bounds(request.app_id, bounds);
    show(*state.frames, request.app_id);
}

void set_the_window_states(VelmoraCompositor& state, const client_request::WindowStates& request) {
    wayland::Toplevel* toplevel = windows_of(state).toplevel_for(request.app_id);
    if (toplevel == nullptr) {
        log::debug(target, "window states: a window with no toplevel", {log::Field::text("app_id", request.app_id)});
        return;
    }
    set_window_states(*toplevel, request.states);
}

// A toplevel is asked to close; failing that, a popup surface under the app_id is told it is done;
// anything else is only logged.
void close_app(VelmoraCompositor& state, const client_request::CloseApp& request) {
    Windows& windows = windows_of(state);
    if (wayland::Toplevel* toplevel = windows.toplevel_for(request.app_id)) {
        log::debug(target, "close -> client", {log::Field::text("app_id", request.app_id)});
        // The frames are released for this app before send_close, so the release happens before
        // the client can react to the close.
        release_before_closing(*state.frames, request.app_id);
        toplevel->send_close();
        return;
    }
    wayland::Surface* surface = windows.surface_for(request.app_id);
    if (surface != nullptr && surface->popup() != nullptr) {
        log::debug(target, "dismiss -> client", {log::Field::text("app_id", request.app_id)});
        surface->popup()->send_popup_done();
        return;
    }
    log::debug(target, "close: a window with no toplevel", {log::Field::text("app_id", request.app_id)});
}

// The command runs on the apps' display with the configured scope and priority, and the minted
// token is handed to the launch.
void spawn(VelmoraCompositor& state, const client_request::Spawn& request) {
    spawn_client(request.command, state.apps_display, state.scope_clients, state.starting_priority,
                 a_launch_token(state), state.launches);
}

}  // namespace velmora::compositor::client_requests
