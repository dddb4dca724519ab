/*
 * Moves the keyboard focus by passing the shell's request unchanged to
 * `seat_input::keyboard_focus`.
 */
#include "velmora/compositor/requests/focus_requests.hpp"

#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/seat/seat_input.hpp"

namespace velmora::compositor {

void move_the_keyboard_focus(VelmoraCompositor& state, client_request::KeyboardFocus request) {
    seat_input::keyboard_focus(state, request);
}

}  // namespace velmora::compositor
