#pragma once
// The writer thread's report of the frame timings: at most one every 5 s, and only when windows
// committed since the last one.
#include <chrono>
#include <optional>

#include "velmora/compositor/chrome/chrome_hub.hpp"

namespace velmora::compositor::frame_report {

using Clock = std::chrono::steady_clock;

// Reads and clears the hub's timings once 5 s have passed since `last_report`, which it keeps.
void report(std::optional<Clock::time_point>& last_report, ChromeHub& hub);
void report_at(std::optional<Clock::time_point>& last_report, ChromeHub& hub, Clock::time_point now);

}  // namespace velmora::compositor::frame_report
