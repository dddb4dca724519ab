#pragma once
// The idle clock's record and its arithmetic: how long nobody has been at the desktop, when
// the shells are warned, when the screens go dark and when the desk locks by itself.
#include <chrono>
#include <optional>

#include "velmora/compositor/lock/lock.hpp"
#include "velmora/config/general.hpp"

namespace velmora::compositor {

enum class IdlePhase {
    Awake,    // screens on, no warning
    Warning,  // screens on; the shells know when they go dark
    Dark,     // screens off
};

// What settling changed.
enum class IdleChange { WarningGiven, WarningWithdrawn, Darkened, Relit };

struct Idle {
    using Instant = lock::Instant;
    using Duration = std::chrono::nanoseconds;

    // A clock when the section sets a blanking or a locking timeout; none otherwise.
    static std::optional<Idle> from(const config::IdleConfig& idle, Instant now);

    Instant last_input;
    std::optional<Duration> blank_after;
    std::optional<Duration> warn_before;
    std::optional<Duration> lock_after;
    // When the clock itself locked the desk; cleared by presence.
    std::optional<Instant> locked_at;
    IdlePhase phase = IdlePhase::Awake;

    // Blanking is pulled in to a second after the clock locked the desk.
    std::optional<Instant> blanks_at() const;
    std::optional<Instant> warning_point() const;
    std::optional<Instant> lock_point() const;

    // How long until the clock has to look again.
    Duration next_check(Instant now) const;
    // The phase for now, given whether something holds the desk awake; the change, if any.
    std::optional<IdleChange> settle(Instant now, bool held);
};

}  // namespace velmora::compositor
