#pragma once
// What the shell asks of client windows: where they stand, their states, closing them, and
// starting new programs.
#include "velmora/compositor/client_request.hpp"
#include "velmora/compositor/compositor_state.hpp"

namespace velmora::compositor {

void carry_out_window_request(VelmoraCompositor& state, client_request::AppBounds request);
void carry_out_window_request(VelmoraCompositor& state, client_request::WindowStates request);
void carry_out_window_request(VelmoraCompositor& state, client_request::CloseApp request);
void carry_out_window_request(VelmoraCompositor& state, client_request::Spawn request);

}  // namespace velmora::compositor
