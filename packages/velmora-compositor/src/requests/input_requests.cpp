#include "velmora/compositor/requests/input_requests.hpp"

#include <variant>

#include "velmora/compositor/eis/capture.hpp"
#include "velmora/compositor/eis/served.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/seat/seat_input.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

bool refused_as_input(VelmoraCompositor& state, const ClientRequest& request) {
    const auto* key = std::get_if<client_request::Key>(&request);
    // A release passes: a key held under an earlier keymap must still come up.
    if (key == nullptr || !key->pressed || seat_input::keymap_has(state, key->keycode)) return false;
    log::warn("velmora_compositor::seat", "a key press the keymap has no key for was refused",
              {log::Field::plain("keycode", key->keycode)});
    return true;
}

bool offered_to_an_input_capture(VelmoraCompositor& state, const ClientRequest& request) {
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
