#pragma once
// The launches record as its holders pass it around, without the record's own declarations
// (startup/launches.hpp).
#include <memory>

#include "velmora/guarded.hpp"

namespace velmora::compositor {

class Launches;

// The record shared by start-up, every launch and every launch's waiter.
using SharedLaunches = Guarded<Launches>;

using LaunchesHandle = std::shared_ptr<SharedLaunches>;

}  // namespace velmora::compositor
