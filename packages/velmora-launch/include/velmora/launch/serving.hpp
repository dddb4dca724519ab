#pragma once
// How long the desktop's own threads keep asking an engine that is still starting.
#include <chrono>
#include <functional>

namespace velmora::launch {

// True once a stop was asked for or more than 60 s have passed since `start`.
std::function<bool()> while_the_engine_starts(std::chrono::steady_clock::time_point start);

}  // namespace velmora::launch
