/*
 * Gives each of the four window request kinds that reach the loop an entry point here. None of
 * them acts on the compositor. Each only logs the request's name at debug level.
 */
#include "velmora/compositor/window_requests.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

// Reads the request type's static name, so one template serves every request kind without a
// switch.
template <class Request>
void not_yet_carried_out(const Request&) {
    log::debug("velmora_compositor::client_requests", "a request reaches the loop",
               {log::Field::plain("request", Request::name)});
}

}  // namespace

void carry_out_window_request(VelmoraCompositor&, client_request::AppBounds request) { not_yet_carried_out(request); }
void carry_out_window_request(VelmoraCompositor&, client_request::WindowStates request) { not_yet_carried_out(request); }
void carry_out_window_request(VelmoraCompositor&, client_request::CloseApp request) { not_yet_carried_out(request); }
void carry_out_window_request(VelmoraCompositor&, client_request::Spawn request) { not_yet_carried_out(request); }

}  // namespace velmora::compositor
