#include "velmora/compositor/requests/input_requests.hpp"

#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/seat/seat_input.hpp"

namespace velmora::compositor {

bool offered_to_an_input_capture(VelmoraCompositor&, const ClientRequest&) {
    // Input capture comes with the EIS clients themselves; until then no client captures.
    return false;
}

void forward_input(VelmoraCompositor& state, client_request::PointerMotion request) {
    seat_input::pointer_motion(state, request);
    cast_pointer(state, request.app_id, request.x, request.y);
}
void forward_input(VelmoraCompositor& state, client_request::PointerLeave) {
    seat_input::pointer_leave(state);
    cast_pointer(state, std::nullopt, 0, 0);
}
void forward_input(VelmoraCompositor& state, client_request::PointerButton request) {
    seat_input::pointer_button(state, request);
}
void forward_input(VelmoraCompositor& state, client_request::PointerAxis request) {
    seat_input::pointer_axis(state, request);
}
void forward_input(VelmoraCompositor& state, client_request::Key request) { seat_input::key(state, request); }

}  // namespace velmora::compositor
