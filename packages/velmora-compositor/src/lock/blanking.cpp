/*
 * Decides when the screens warn, go dark and come back, and when the desk locks itself after a
 * time without input. Blanking holds an optional Idle clock that start and reset arm from config.
 * came_round runs when its next_check is due, settle recomputes the phase from whether anything
 * holds the desk awake, and keep_the_desktop_awake records input. Holds come from a portal flag
 * and from IdleInhibitors, weak surface handles that count only while their surface belongs to a
 * window. All side effects go through optional callbacks in effects_, each checked before use;
 * with no clock, inhibitors are tracked but nothing settles.
 */
#include "velmora/compositor/lock/blanking.hpp"

#include <algorithm>
#include <string>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* blanking_target = "velmora_compositor::blanking";
constexpr const char* adoption = "velmora_compositor::config_adoption";

}  // namespace

// Duplicates are kept; remove takes out only the first handle that matches.
void IdleInhibitors::add(wl_resource* surface) { surfaces_.emplace_back(surface); }

bool IdleInhibitors::remove(wl_resource* surface) {
    const auto found = std::find_if(surfaces_.begin(), surfaces_.end(),
                                    [surface](const wayland::WeakResource& kept) { return kept.get() == surface; });
    if (found == surfaces_.end()) return false;
    surfaces_.erase(found);
    return true;
}

// Drops handles whose resource has been destroyed and reports whether any went, so callers
// re-settle only then.
bool IdleInhibitors::drop_the_gone() {
    return std::erase_if(surfaces_, [](const wayland::WeakResource& kept) { return !kept; }) > 0;
}

// An inhibitor counts only if its surface is still alive and appears among window_surfaces; an
// inhibitor on a surface that is not a window holds nothing.
bool IdleInhibitors::hold(const std::vector<wl_resource*>& window_surfaces) const {
    return std::any_of(surfaces_.begin(), surfaces_.end(), [&](const wayland::WeakResource& kept) {
        wl_resource* surface = kept.get();
        return surface != nullptr &&
               std::find(window_surfaces.begin(), window_surfaces.end(), surface) != window_surfaces.end();
    });
}

void Blanking::start(const config::IdleConfig& idle) { idle_ = Idle::from(idle, clock_()); }

// The clock restarts from now, so a reload counts as fresh activity. Screens that were dark are
// turned back on, and the shells are told.
void Blanking::reset(const config::IdleConfig& idle) {
    const bool was_dark = dark();
    idle_ = Idle::from(idle, clock_());
    log::debug(adoption, "the idle clock starts over from the reloaded timeouts");
    tell_the_shells_how_soon_the_screens_blank();
    if (!was_dark) return;
    log::debug(adoption, "the idle timeout changed while the screens were off; they come back on");
    if (effects_.tell_idle) effects_.tell_idle(false);
    if (effects_.state_the_connectors) effects_.state_the_connectors();
}

// Precondition: a clock is armed; callers must check first.
std::chrono::nanoseconds Blanking::next_check() const {
    check(idle_.has_value(), "the idle clock is armed only where a timeout was stated");
    return idle_->next_check(clock_());
}

bool Blanking::held() const {
    if (portal_hold_) return true;
    // window_surfaces is asked for only when at least one inhibitor exists.
    return inhibitors_.size() > 0 && effects_.window_surfaces && inhibitors_.hold(effects_.window_surfaces());
}

std::optional<IdleChange> Blanking::settle() {
    if (!idle_) return std::nullopt;
    return idle_->settle(clock_(), held());
}

// The lock check runs before the phase moves. A Dark phase is not settled again, only rescheduled.
// Returns the delay until the next check.
std::chrono::nanoseconds Blanking::came_round() {
    lock_if_nobody_is_here("nobody is at this desktop; it locks itself");
    check(idle_.has_value(), "the idle clock is armed only where a timeout was stated");
    const lock::Instant now = clock_();
    std::optional<IdleChange> change;
    if (idle_->phase != IdlePhase::Dark) change = idle_->settle(now, held());
    const auto next = idle_->next_check(now);
    tell_the_shells_how_soon_the_screens_blank();
    if (change == IdleChange::WarningGiven) {
        log::debug(blanking_target, "nobody is at this desktop; its screens go dark soon");
    } else if (change == IdleChange::Darkened) {
        log::debug(blanking_target, "nobody is at this desktop; its screens go dark",
                   {log::Field::plain("connectors", effects_.connectors ? effects_.connectors() : std::size_t{0})});
        if (effects_.tell_idle) effects_.tell_idle(true);
        if (effects_.state_the_connectors) effects_.state_the_connectors();
    }
    return next;
}

void Blanking::keep_the_desktop_awake() {
    if (!idle_) return;
    idle_->last_input = clock_();
    idle_->locked_at.reset();
    // exchange yields the previous phase. From Dark the screens relight; from Warning the shells
    // hear that no blank is pending, because the phase is now Awake.
    switch (std::exchange(idle_->phase, IdlePhase::Awake)) {
        case IdlePhase::Dark:
            log::debug(blanking_target, "somebody is at this desktop again; its screens come back on");
            if (effects_.tell_idle) effects_.tell_idle(false);
            if (effects_.state_the_connectors) effects_.state_the_connectors();
            break;
        case IdlePhase::Warning:
            log::debug(blanking_target, "somebody is at this desktop again; its screens stay on");
            tell_the_shells_how_soon_the_screens_blank();
            break;
        case IdlePhase::Awake:
            break;
    }
}

void Blanking::lock_if_nobody_is_here(std::string_view why) {
    // Locks at most once per idle stretch, since locked_at stays set until input clears it; with
    // no lock_after it never locks. For example, with lock_after at 5 minutes, input 6 minutes ago
    // and nothing held, it locks.
    if (!idle_ || idle_->locked_at || !idle_->lock_after) return;
    const lock::Instant now = clock_();
    if (now - idle_->last_input < *idle_->lock_after) return;
    if (held()) return;
    idle_->locked_at = now;
    if (effects_.shut_the_desk) effects_.shut_the_desk(why);
}

void Blanking::tell_the_shells_how_soon_the_screens_blank() {
    if (!effects_.warn) return;
    std::optional<lock::Instant> blanks_at;
    // A blank time is sent only during Warning; otherwise it is empty, telling the shells nothing
    // is pending.
    if (idle_ && idle_->phase == IdlePhase::Warning) blanks_at = idle_->blanks_at();
    effects_.warn(blanks_at);
}

void Blanking::inhibitor_made(wl_resource* surface) {
    inhibitors_.add(surface);
    if (!idle_) return;
    inhibitors_changed(settle(), "a client is holding this desktop awake");
}

void Blanking::inhibitor_destroyed(wl_resource* surface) {
    const bool removed = inhibitors_.remove(surface);
    if (!idle_) return;
    // Destroying a surface that was never added changes nothing, so settle is skipped.
    inhibitors_changed(removed ? settle() : std::nullopt, "nothing is holding this desktop awake now");
}

void Blanking::after_dispatch() {
    const bool dropped = inhibitors_.drop_the_gone();
    if (!idle_) return;
    inhibitors_changed(dropped ? settle() : std::nullopt, "the client holding this desktop awake is gone");
}

void Blanking::portal_hold(bool held) {
    portal_hold_ = held;
    if (!idle_) return;
    // Only a portal change passes TellIdle::Yes.
    inhibitors_changed(settle(), "an application's portal inhibitor changed", TellIdle::Yes);
}

void Blanking::windows_changed(std::string_view why) {
    if (!idle_) return;
    inhibitors_changed(settle(), why);
}

void Blanking::inhibitors_changed(std::optional<IdleChange> change, std::string_view why, TellIdle tell) {
    lock_if_nobody_is_here("nothing holds this desktop awake now; it locks itself");
    if (!change) return;
    tell_the_shells_how_soon_the_screens_blank();
    std::string line(why);
    switch (*change) {
        case IdleChange::WarningGiven: line += "; this desktop's screens go dark soon"; break;
        case IdleChange::WarningWithdrawn: line += "; this desktop's screens stay on"; break;
        case IdleChange::Darkened: line += "; this desktop's screens go dark"; break;
        case IdleChange::Relit: line += "; this desktop's screens come back on"; break;
    }
    log::debug(blanking_target, line);
    // Only Darkened and Relit change the screens, so the shells and connectors are told nothing
    // for warning changes.
    if (*change != IdleChange::Darkened && *change != IdleChange::Relit) return;
    // A portal hold is invisible to the shells, so they hear its switch as they hear the clock's.
    if (tell == TellIdle::Yes && effects_.tell_idle) effects_.tell_idle(*change == IdleChange::Darkened);
    if (effects_.state_the_connectors) effects_.state_the_connectors();
}

}  // namespace velmora::compositor
