#pragma once
// What runs each time the engine took a window's frame: the note of its first frame, and the
// diagnostic probes of what the engine drew, at most every 250 ms.
#include <string>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/latency.hpp"

namespace velmora::compositor {

void frame_shown(Frames& frames, const std::string& app_id);
// The same with the probes the caller names.
void frame_shown(Frames& frames, const std::string& app_id, const SpikeSettings& settings);

}  // namespace velmora::compositor
