#pragma once
// The running compositor's clipboards: the selections' reader and server on the state, the
// engine's copies and rejoins routed to them, and the portals' Selection channel into the loop.
#include "velmora/compositor/compositor_state.hpp"
#include "velmora/compositor/event_loop.hpp"
#include "velmora/compositor/neighbours.hpp"
#include "velmora/compositor/services.hpp"

namespace velmora::compositor {

// The registration keeps the portals' channel in the loop.
Result<Registration, InsertError> start_the_clipboards(VelmoraCompositor& state, StandInDesk& desk, Portals& portals);

}  // namespace velmora::compositor
