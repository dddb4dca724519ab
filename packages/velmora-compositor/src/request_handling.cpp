/*
 * Carries out requests the shell sends to the compositor's loop, one variant alternative at a
 * time. Each alternative either updates `state` directly or is passed to its handler in the seat
 * input, window or clipboard code. Channel events that carry no request, and alternatives without
 * a branch, do nothing beyond a debug line with the request's name. The result is always `Unit`.
 */
#include "velmora/compositor/request_handling.hpp"

#include <variant>

#include "velmora/compositor/clipboard_requests.hpp"
#include "velmora/compositor/engine_pump.hpp"
#include "velmora/compositor/frame_pacing.hpp"
#include "velmora/compositor/seat_input.hpp"
#include "velmora/compositor/window_requests.hpp"
#include "velmora/json.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {
constexpr const char* target = "velmora_compositor::requests";
}

Handled handle_client_request(VelmoraCompositor& state, ChannelEvent<ClientRequest> event) {
    auto* request = std::get_if<ClientRequest>(&event);
    // An event holding anything other than a request changes nothing.
    if (request == nullptr) return Unit{};
    if (const auto* ratio = std::get_if<client_request::DevicePixelRatio>(request)) {
        log::debug(target, "the shell's device pixel ratio",
                   {log::Field::plain("ratio", json::to_string(ratio->ratio)), log::Field::plain("scale", ratio->scale)});
        // The raw ratio is stored as sent, while the output scale gets `whole_ratio` of the
        // separate `scale` field.
        state.device_pixel_ratio = ratio->ratio;
        state.set_output_scale(whole_ratio(ratio->scale));
    } else if (const auto* size = std::get_if<client_request::DesktopSize>(request)) {
        log::debug(target, "the shell's desktop size",
                   {log::Field::plain("width", size->width), log::Field::plain("height", size->height)});
        state.set_output_size(size->width, size->height);
    } else if (const auto* agreed = std::get_if<client_request::ChromeAgreed>(request)) {
        // This branch logs the same line as the fallback below, then does its own work.
        log::debug(target, "a request reaches the loop", {log::Field::plain("request", request_name(*request))});
        // A shell that says hello may sit on a restarted engine: show it every window and let
        // the rejoin decide from its process whether the engine has to be joined again.
        if (state.frames) {
            show_every_window(*state.frames);
            rejoin_the_engine(*state.frames, agreed->pid);
        }
        // A reloaded or reconnected shell leaves no key down in a client.
        state.release_pressed_keys();
    } else if (const auto* change = std::get_if<client_request::ThemeChange>(request)) {
        state.start_the_turnover(change->theme, change->chromes);
    } else if (const auto* captured = std::get_if<client_request::ThemeCaptured>(request)) {
        state.a_chrome_captured_the_theme(captured->theme, captured->chrome);
    } else if (const auto* motion = std::get_if<client_request::PointerMotion>(request)) {
        seat_input::pointer_motion(state, *motion);
    } else if (std::holds_alternative<client_request::PointerLeave>(*request)) {
        seat_input::pointer_leave(state);
    } else if (const auto* button = std::get_if<client_request::PointerButton>(request)) {
        seat_input::pointer_button(state, *button);
    } else if (const auto* axis = std::get_if<client_request::PointerAxis>(request)) {
        seat_input::pointer_axis(state, *axis);
    } else if (const auto* key = std::get_if<client_request::Key>(request)) {
        seat_input::key(state, *key);
    } else if (const auto* focus = std::get_if<client_request::KeyboardFocus>(request)) {
        seat_input::keyboard_focus(state, *focus);
    } else if (const auto* bounds = std::get_if<client_request::AppBounds>(request)) {
        client_requests::set_app_bounds(state, *bounds);
    } else if (const auto* states = std::get_if<client_request::WindowStates>(request)) {
        client_requests::set_the_window_states(state, *states);
    } else if (const auto* close = std::get_if<client_request::CloseApp>(request)) {
        client_requests::close_app(state, *close);
    } else if (const auto* spawn = std::get_if<client_request::Spawn>(request)) {
        client_requests::spawn(state, *spawn);
    } else if (auto* taken = std::get_if<client_request::CopyTaken>(request)) {
        // The only branch given a mutable pointer, since the copy is moved into `take_the_copy`.
        take_the_copy(state, std::move(*taken));
    } else if (const auto* entry = std::get_if<client_request::CopyClipboardEntry>(request)) {
        copy_the_clipboard_entry(state, *entry);
    } else if (const auto* awake = std::get_if<client_request::HoldAwake>(request)) {
        // Only logged, under the plain "velmora_compositor" target rather than this file's target.
        log::debug("velmora_compositor", "portal callers hold the desktop awake", {log::Field::plain("held", awake->held)});
    } else {
        // Anything not matched above is only logged by name.
        log::debug(target, "a request reaches the loop", {log::Field::plain("request", request_name(*request))});
    }
    return Unit{};
}

}  // namespace velmora::compositor
