#pragma once
// The keyboard focus the shell gives a window, or takes back for itself.
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

void move_the_keyboard_focus(VelmoraCompositor& state, client_request::KeyboardFocus request);

}  // namespace velmora::compositor
