#pragma once
// The latency run: it presses Enter into the first window whose frame the engine showed and
// times each step until the engine draws the answer, then writes a report to the log.
#include <string>

#include "velmora/compositor/engine/frames.hpp"

namespace velmora::compositor {

// Inserts the run's timer when VELMORA_SPIKE_LATENCY names a probe point.
void start_the_latency_run(Frames& frames);
// A window's commit whose frame the engine just showed, handled from `began` on.
void latency_commit(Frames& frames, const std::string& app_id, Instant began);
// One step of the run; when the timer is due next.
TimeoutAction latency_tick(Frames& frames);

}  // namespace velmora::compositor
