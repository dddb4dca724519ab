#pragma once
// The keyboard focus the shell gives a window, or takes back for itself.

namespace velmora::compositor {

struct VelmoraCompositor;

namespace client_request {
struct KeyboardFocus;
}  // namespace client_request

void move_the_keyboard_focus(VelmoraCompositor& state, client_request::KeyboardFocus request);

}  // namespace velmora::compositor
