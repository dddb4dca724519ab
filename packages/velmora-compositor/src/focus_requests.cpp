#include "velmora/compositor/focus_requests.hpp"

#include "velmora/compositor/seat_input.hpp"
#include "velmora/compositor/window_requests.hpp"

namespace velmora::compositor {

// Open menus over the focused window keep the keyboard; otherwise the seat moves it.
void move_the_keyboard_focus(VelmoraCompositor& state, client_request::KeyboardFocus request) {
    if (!client_requests::menus_keep_the_keyboard(state, request)) seat_input::keyboard_focus(state, request);
}

}  // namespace velmora::compositor
