/*
 * Screens and routes input requests from the shell. One check refuses key presses the keymap
 * cannot map, and another lets a served input capture claim a request. The `forward_input`
 * overloads hand each pointer or key request unchanged to `seat_input`.
 */
#include "velmora/compositor/requests/input_requests.hpp"

#include <variant>

#include "velmora/compositor/eis/capture.hpp"
#include "velmora/compositor/eis/served.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/seat/seat_input.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* input_requests_target = "velmora_compositor::seat";

}  // namespace

// Returns true only for a key press whose keycode the keymap lacks. Non-key requests, releases and
// known keys pass. `refused_keys` tracks the current run of refusals.
bool refused_as_input(VelmoraCompositor& state, const ClientRequest& request) {
    const auto* key = std::get_if<client_request::Key>(&request);
    // A release passes: a key held under an earlier keymap must still come up.
    if (key == nullptr || !key->pressed) return false;
    if (seat_input::keymap_has(state, key->keycode)) {
        // A known key ends any run of refusals, and the run's length is logged once if `over`
        // reports one.
        if (const auto refused = state.refused_keys.over())
            log::warn(input_requests_target, "key presses the keymap has no key for were refused in a row",
                      {log::Field::plain("refused", *refused)});
        return false;
    }
    // Told once a run: a page or a remote-desktop caller pressing on and on would fill the log.
    if (state.refused_keys.refused())
        log::warn(input_requests_target, "a key press the keymap has no key for was refused",
                  {log::Field::plain("keycode", key->keycode)});
    return true;
}

bool offered_to_an_input_capture(VelmoraCompositor& state, const ClientRequest& request) {
    // Without an input capture being served, nothing is captured. The desk is passed as a
    // callback, so it is fetched only if `offer` asks for it.
    if (!state.eis_served) return false;
    return eis::capture::offer(*state.eis_served, [&state] { return state.desk(); }, request);
}

void forward_input(VelmoraCompositor& state, client_request::PointerMotion request) {
    seat_input::pointer_motion(state, request);
}
void forward_input(VelmoraCompositor& state, client_request::PointerLeave) {
    seat_input::pointer_leave(state);
}
void forward_input(VelmoraCompositor& state, client_request::PointerButton request) {
    seat_input::pointer_button(state, request);
}
void forward_input(VelmoraCompositor& state, client_request::PointerAxis request) {
    seat_input::pointer_axis(state, request);
}
void forward_input(VelmoraCompositor& state, client_request::Key request) { seat_input::key(state, request); }

}  // namespace velmora::compositor
