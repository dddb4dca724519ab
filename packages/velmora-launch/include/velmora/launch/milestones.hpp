#pragma once
// Waiting for a part to get far enough: a file it makes once ready turns up, polled every
// 100 ms, given up on when a part exits, a stop is asked for or the time-out passes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "velmora/launch/supervise.hpp"

namespace velmora::launch {

struct Milestone {
    std::string what;
    std::string hint;
    std::chrono::seconds timeout{30};
};

struct Stalled {
    enum class Kind { Exited, Interrupted, TimedOut };
    Kind kind;
    Milestone milestone;
    Exit exit;  // Exited only

    std::string text() const;
};

struct Watch {
    std::function<bool()> there;
    std::function<std::optional<Exit>()> exited;
    std::function<bool()> stop_asked;
    // Sleeps one poll interval; the time since the wait began.
    std::function<std::chrono::steady_clock::duration()> sleep;
};

std::optional<Stalled> reach(const Milestone& milestone, const Watch& watch);

}  // namespace velmora::launch
