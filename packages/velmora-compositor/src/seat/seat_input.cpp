#include "velmora/compositor/seat/seat_input.hpp"

#include <chrono>

#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* seat_input_target = "velmora_compositor::client_requests";

wayland::Seat& seat_input_seat_of(VelmoraCompositor& state) {
    check(state.seat != nullptr, "the compositor keeps its seat for the whole run");
    return *state.seat;
}

}  // namespace

std::uint32_t VelmoraCompositor::event_time() const {
    check(frames != nullptr, "the frame side lives as long as the state");
    return frames->time_ms();
}

void seat_input::pointer_motion(VelmoraCompositor& state, const client_request::PointerMotion& motion) {
    wayland::Surface* surface = state.windows != nullptr ? state.windows->surface_for(motion.app_id) : nullptr;
    if (surface == nullptr) {
        log::debug(seat_input_target, "pointer motion: no surface", {log::Field::text("app_id", motion.app_id)});
        return;
    }
    // The casts hear first: what the seat's move sets off finds them already told.
    cast_pointer(state, motion.app_id, motion.x, motion.y);
    // The shell's position counts from the window geometry, the client's from its surface.
    double x = motion.x;
    double y = motion.y;
    if (const auto& geometry = surface->current().window_geometry) {
        x += geometry->x;
        y += geometry->y;
    }
    // Recorded first: the cursor reset of a focus change is told for the new window.
    state.pointer_app = motion.app_id;
    wayland::Seat& seat = seat_input_seat_of(state);
    seat.motion(wayland::PointerFocus{.surface = surface->resource(), .x = 0, .y = 0}, x, y, state.event_time());
    seat.frame();
}

void seat_input::pointer_leave(VelmoraCompositor& state) {
    cast_pointer(state, std::nullopt, 0, 0);
    state.pointer_app.reset();
    wayland::Seat& seat = seat_input_seat_of(state);
    seat.motion(std::nullopt, 0, 0, state.event_time());
    seat.frame();
}

void seat_input::pointer_button(VelmoraCompositor& state, const client_request::PointerButton& button) {
    log::debug(seat_input_target, "pointer button -> client",
               {log::Field::plain("button", button.button), log::Field::plain("pressed", button.pressed)});
    if (button.pressed) {
        state.let_go_of_lost_presses();
        state.pressed_buttons.push_back(button.button);
    } else {
        std::erase(state.pressed_buttons, button.button);
    }
    state.pointer_button(button.button, button.pressed);
}

void seat_input::pointer_axis(VelmoraCompositor& state, const client_request::PointerAxis& axis) {
    wayland::AxisFrame frame{.source = wayland::AxisSource::wheel};
    if (axis.dy != 0) frame.vertical = wayland::AxisMotion{.value = axis.dy, .value120 = axis.v120_y};
    if (axis.dx != 0) frame.horizontal = wayland::AxisMotion{.value = axis.dx, .value120 = axis.v120_x};
    wayland::Seat& seat = seat_input_seat_of(state);
    seat.axis(frame, state.event_time());
    seat.frame();
}

void seat_input::key(VelmoraCompositor& state, const client_request::Key& key) {
    // The response time runs from the first press that no frame has answered yet.
    if (key.pressed && state.frames != nullptr && !state.frames->key_pressed_at)
        state.frames->key_pressed_at = std::chrono::steady_clock::now();
    state.inject_key(key.keycode, key.pressed);
    state.tell_the_chromes_the_modifiers();
}

void seat_input::connect(VelmoraCompositor& state, Windows& windows) {
    seat_input_seat_of(state).set_handlers(wayland::SeatHandlers{
        .keyboard_focused = [&state](wl_resource* surface) { state.focus_changed(surface); },
        .cursor_changed = [&state](const wayland::CursorImage& cursor) { state.cursor_image(cursor); },
    });
    windows.seat_hooks = WindowSeatHooks{
        .focus_chrome = [&state] { state.focus_chrome(); },
        .inhibits_shortcuts = [&state](wl_resource* surface, bool inhibits) {
            state.tell_whether_it_inhibits(surface, inhibits);
        },
    };
}

}  // namespace velmora::compositor
