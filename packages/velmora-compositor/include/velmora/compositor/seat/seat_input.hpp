#pragma once
// What the shell pages forward to the seat (pointer motion, leave, buttons, scrolling, keys)
// and which window gets the keyboard, carried out on the event loop for the request channel.
#include <cstdint>

namespace velmora::compositor {

class Windows;
struct VelmoraCompositor;

namespace client_request {
struct Key;
struct KeyboardFocus;
struct PointerAxis;
struct PointerButton;
struct PointerMotion;
}  // namespace client_request

namespace seat_input {

// Whether the seat's keymap has a key of this evdev code: the one test of every key that
// comes from outside, whoever sends it.
bool keymap_has(const VelmoraCompositor& state, std::uint32_t keycode);

void pointer_motion(VelmoraCompositor& state, const client_request::PointerMotion& motion);
void pointer_leave(VelmoraCompositor& state);
void pointer_button(VelmoraCompositor& state, const client_request::PointerButton& button);
void pointer_axis(VelmoraCompositor& state, const client_request::PointerAxis& axis);
void key(VelmoraCompositor& state, const client_request::Key& key);
void keyboard_focus(VelmoraCompositor& state, const client_request::KeyboardFocus& focus);

// The seat's focus and cursor handlers and the windows' seat hooks lead into the state.
void connect(VelmoraCompositor& state, Windows& windows);

}  // namespace seat_input

}  // namespace velmora::compositor
