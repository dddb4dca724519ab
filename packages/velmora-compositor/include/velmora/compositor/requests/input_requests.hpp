#pragma once
// Pointer and key events a page forwards for client windows, after the lock gate.

namespace velmora::compositor {

struct ClientRequest;
struct VelmoraCompositor;

namespace client_request {
struct Key;
struct PointerAxis;
struct PointerButton;
struct PointerLeave;
struct PointerMotion;
}  // namespace client_request

// True when the seat takes no such input (a key press its keymap has no key for): the
// refusal is logged, and neither a capture nor a window gets the request.
bool refused_as_input(VelmoraCompositor& state, const ClientRequest& request);
// True when a running input capture took the event instead of the client windows.
bool offered_to_an_input_capture(VelmoraCompositor& state, const ClientRequest& request);

void forward_input(VelmoraCompositor& state, client_request::PointerMotion request);
void forward_input(VelmoraCompositor& state, client_request::PointerLeave request);
void forward_input(VelmoraCompositor& state, client_request::PointerButton request);
void forward_input(VelmoraCompositor& state, client_request::PointerAxis request);
void forward_input(VelmoraCompositor& state, client_request::Key request);

}  // namespace velmora::compositor
