#pragma once
// Carrying out the cast service's requests on the loop: casts are created and handed to the
// PipeWire thread, refused at once when what they show is not there; shots go to the
// pictures.
#include <vector>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/streams.hpp"

namespace velmora::compositor::casting {

// `candidates`: what can be cast now, the windows first, then the monitors.
void carry_out(Streams& streams, Request request, std::vector<Candidate> candidates);

// The smallest rectangle holding every screen; none without screens.
std::optional<BufferRect> whole_desk(const std::vector<region::Screen>& screens);

}  // namespace velmora::compositor::casting
