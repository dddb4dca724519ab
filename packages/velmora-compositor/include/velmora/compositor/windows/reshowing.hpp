#pragma once
// A commit without a new buffer that changes how the window's last buffer maps onto it (its
// scale, transform, viewport or geometry): the engine shows the frame it already has with
// the new crop, and nothing when the crop and the answered resize stay the same.
#include <string>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/surface_commit.hpp"

namespace velmora::compositor {

surface_commit::Published show_again(Frames& frames, const std::string& app_id, const surface_commit::Mapping& mapping,
                                     const surface_commit::Answer& answer);

}  // namespace velmora::compositor
