#pragma once
// The running compositor's clipboards: the selections' reader and server on the state, the
// engine's copies and rejoins routed to them, and the portals' Selection channel into the loop,
// which the portals are attached to with the EIS handle.
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor {

class Portals;
class StandInDesk;
struct VelmoraCompositor;
namespace eis {
class Eis;
}

// The registration keeps the portals' channel in the loop.
Result<Registration, InsertError> start_the_clipboards(VelmoraCompositor& state, StandInDesk& desk, Portals& portals,
                                                       eis::Eis eis);

}  // namespace velmora::compositor
