#pragma once
// The one restart policy of a desktop: a part (or a whole desktop) that fails is started
// again after 1, 2, 4, 8 s; a run of a minute resets the count; the fifth failure in a row
// gives up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmora/launch/spawn.hpp"
#include "velmora/launch/supervise.hpp"

namespace velmora::launch {

struct Policy {
    std::chrono::milliseconds base{1000};
    std::chrono::milliseconds cap{8000};
    std::chrono::milliseconds healthy{60000};
    std::uint32_t in_a_row = 5;
};

enum class Started { Desktop, Engine, Compositor };
std::string_view name_of(Started thing);

struct Next {
    bool give_up = false;
    std::chrono::milliseconds delay{0};
    std::uint32_t number = 0;
    std::uint32_t in_a_row = 0;
    Started thing = Started::Desktop;

    std::string text() const;
};

struct Outcome {
    enum class Kind { Ended, Stopped, GaveUp };
    Kind kind;
    std::uint32_t number = 0;
    Started thing = Started::Desktop;
};

// How long a run lasted and what to start again; none ends the loop.
struct Ran {
    std::chrono::steady_clock::duration lasted;
    Started thing;
};

struct Loop {
    std::function<std::optional<Ran>()> run;
    std::function<bool()> stop_asked;
    std::function<void(std::chrono::milliseconds)> wait;
    std::function<void(const Next&)> report;
};

Outcome keep_the_parts_up(const Policy& policy, const Loop& loop);

// What to start again after an exit: a clean compositor ends the desktop, and so does a
// clean engine except on drm.
std::optional<Started> restarts(const Exit& exit, std::string_view platform);

// Removing what an earlier desktop, engine or compositor left; the failure's message.
std::optional<std::string> clear_the_last_one(const Runtime& runtime);
std::optional<std::string> clear_the_last_engine(const Runtime& runtime);
std::optional<std::string> clear_the_last_compositor(const Runtime& runtime);

// Sleeps for the delay in 100 ms steps, ending early once a stop is asked for.
void wait_or_notice_a_stop(std::chrono::milliseconds delay);

}  // namespace velmora::launch
