/*
 * Tracks how long the desktop has gone without input, and from that last input works out when it
 * should warn, blank its screens and lock. Idle::from turns the configured seconds into durations.
 * The three point methods turn the last input into instants. next_check picks how long the loop
 * waits before looking again. settle moves the phase between awake, warning and dark and reports
 * what changed; it writes only the phase, and every other field is only read after from.
 */
#include "velmora/compositor/lock/idle.hpp"

#include <algorithm>
#include <cstdint>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace {

// The longest timeout the clock holds: half of what its nanoseconds can count (about 146
// years), so that an instant of this run plus a timeout never overflows. A stored
// configuration with a longer one keeps working: that timeout never comes.
constexpr std::uint64_t longest_seconds =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Idle::Duration::max()).count() / 2);

// An unset value, or one past longest_seconds, gives no duration, so it reads as if that timeout
// were not configured.
std::optional<Idle::Duration> seconds(const std::optional<std::uint64_t>& value) {
    if (!value || *value > longest_seconds) return std::nullopt;
    return std::chrono::seconds(static_cast<std::int64_t>(*value));
}

}  // namespace

std::optional<Idle> Idle::from(const config::IdleConfig& idle, Instant now) {
    const std::optional<Duration> blank_after = seconds(idle.blank_after_seconds);
    const std::optional<Duration> lock_after = seconds(idle.lock_after_seconds);
    // With neither timeout there is nothing to count down; next_check relies on this for its
    // check.
    if (!blank_after && !lock_after) return std::nullopt;
    // warn_before is kept only with a blank timeout, since the warning counts back from the blank.
    return Idle{.last_input = now,
                .blank_after = blank_after,
                .warn_before = blank_after ? seconds(idle.warn_before_seconds) : std::nullopt,
                .lock_after = lock_after,
                .locked_at = std::nullopt,
                .phase = IdlePhase::Awake};
}

std::optional<Idle::Instant> Idle::blanks_at() const {
    if (!blank_after) return std::nullopt;
    Instant at = last_input + *blank_after;
    // Once locked, the screens go dark a second after the lock even when the blank timeout is
    // later: with blank 600 s and a lock at last input plus 300 s, they blank at plus 301 s.
    if (locked_at) at = std::min(at, *locked_at + std::chrono::seconds(1));
    return at;
}

std::optional<Idle::Instant> Idle::warning_point() const {
    if (!blank_after) return std::nullopt;
    // A warning without a lead time falls at the blank itself; with blank 600 s and warn 30 s it
    // falls 570 s after the last input.
    return last_input + (*blank_after - warn_before.value_or(Duration{0}));
}

std::optional<Idle::Instant> Idle::lock_point() const {
    // No lock point once locked, so the lock is not due again.
    if (!lock_after || locked_at) return std::nullopt;
    return last_input + *lock_after;
}

Idle::Duration Idle::next_check(Instant now) const {
    // Each phase counts only its own and later points: awake counts warning, blank and lock,
    // warning counts blank and lock, dark counts only the lock.
    std::optional<Instant> candidates[3];
    switch (phase) {
        case IdlePhase::Awake: candidates[0] = warning_point(); [[fallthrough]];
        case IdlePhase::Warning: candidates[1] = blanks_at(); [[fallthrough]];
        case IdlePhase::Dark: candidates[2] = lock_point(); break;
    }
    std::optional<Instant> earliest;
    for (const auto& candidate : candidates) {
        // Only points still ahead count: awake 100 s after input, with the warning at plus 570 s,
        // the blank at plus 600 s and the lock at plus 300 s, waits 200 s.
        if (candidate && *candidate > now && (!earliest || *candidate < *earliest)) earliest = candidate;
    }
    if (earliest) return *earliest - now;
    // Everything due has passed (dark and locked, or held awake): look again at the period.
    std::optional<Duration> period;
    // The fallback is the shorter of blank minus warn and the lock timeout, e.g. 570 s against 300
    // s gives 300 s.
    if (blank_after) period = *blank_after - warn_before.value_or(Duration{0});
    if (lock_after) period = period ? std::min(*period, *lock_after) : *lock_after;
    check(period.has_value(), "a clock has a blank or a lock timeout");
    return *period;
}

std::optional<IdleChange> Idle::settle(Instant now, bool held) {
    IdlePhase next = IdlePhase::Awake;
    // A hold, or no blank timeout, keeps the phase awake whatever the time.
    if (!blank_after || held) {
        next = IdlePhase::Awake;
    } else if (now >= *blanks_at()) {
        next = IdlePhase::Dark;
    } else if (!warn_before) {
        next = IdlePhase::Awake;
    } else {
        // Warning once the time since input reaches blank minus warn: 580 s in, with blank 600 s
        // and warn 30 s, is a warning.
        next = now - last_input >= *blank_after - *warn_before ? IdlePhase::Warning : IdlePhase::Awake;
    }
    // A change is reported only when the phase differs, so repeated settles in one phase return
    // nothing.
    const IdlePhase before = std::exchange(phase, next);
    if (before == next) return std::nullopt;
    switch (next) {
        case IdlePhase::Warning:
            check(before == IdlePhase::Awake, "only input relights a dark desktop's clock, and it lights it");
            return IdleChange::WarningGiven;
        case IdlePhase::Dark: return IdleChange::Darkened;
        // Leaving warning for awake withdraws the warning; leaving dark relights.
        case IdlePhase::Awake: return before == IdlePhase::Warning ? IdleChange::WarningWithdrawn : IdleChange::Relit;
    }
    invariant_broken("a phase is awake, warning or dark");
}

}  // namespace velmora::compositor
