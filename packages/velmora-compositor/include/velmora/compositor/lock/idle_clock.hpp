#pragma once
// The idle clock's record of the desk: when somebody was last at it, whether its screens are
// dark, and whether applications hold it awake.
#include <chrono>
#include <optional>

namespace velmora::compositor {

enum class Blank {
    Awake,
    Warned,   // the shells were told the screens go dark soon
    Blanked,
};

struct IdleClock {
    std::chrono::steady_clock::time_point last_input{};
    Blank blank = Blank::Awake;
    // When the clock locked the desk by itself in this idle stretch; it does so once a stretch.
    std::optional<std::chrono::steady_clock::time_point> locked_by_itself;
    // Some application asks through the portals that the desktop not go idle.
    bool portal_hold = false;
};

}  // namespace velmora::compositor
