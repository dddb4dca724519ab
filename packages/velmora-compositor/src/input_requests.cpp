/*
 * Receives client input requests and, for now, only logs each one at debug under its request name.
 * offered_to_an_input_capture returns false for every request, so none is ever taken by a capture.
 */
#include "velmora/compositor/input_requests.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::client_requests";

// One template serves each request type; each type needs a static `name` member that the log field
// can print.
template <class Request>
void not_yet_forwarded(const Request&) {
    log::debug(target, "a request reaches the loop", {log::Field::plain("request", Request::name)});
}

}  // namespace

bool offered_to_an_input_capture(VelmoraCompositor&, const ClientRequest&) {
    // No emulated-input server runs yet, so no capture can take an event.
    return false;
}

void forward_input(VelmoraCompositor&, client_request::PointerMotion request) { not_yet_forwarded(request); }
void forward_input(VelmoraCompositor&, client_request::PointerLeave request) { not_yet_forwarded(request); }
void forward_input(VelmoraCompositor&, client_request::PointerButton request) { not_yet_forwarded(request); }
void forward_input(VelmoraCompositor&, client_request::PointerAxis request) { not_yet_forwarded(request); }
void forward_input(VelmoraCompositor&, client_request::Key request) { not_yet_forwarded(request); }

}  // namespace velmora::compositor
