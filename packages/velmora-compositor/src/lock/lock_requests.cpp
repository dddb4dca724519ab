/*
 * Carries out lock and idle requests directly on the compositor state. The desk's lock lives in
 * the hub, the failure count and retry instant in the state, and the idle clock's last input and
 * blank state in state.idle_clock. An unlock offer moves a locked desk to checking through
 * offer_a_passphrase, inside the lock's own guard. It then starts a detached thread that checks
 * the passphrase and sends the verdict down state.verdicts, and hear_the_verdict applies that
 * verdict. The chromes are told of each change in locking and of each refusal; the shells are told
 * how soon the screens blank.
 */
#include "velmora/compositor/lock/lock_requests.hpp"

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* locking = "velmora_compositor::locking";
constexpr const char* blanking = "velmora_compositor::blanking";

std::uint64_t whole_ms(std::chrono::nanoseconds time) {
    // Rounds up to whole milliseconds: 1.5 ms gives 2, exactly 2 ms gives 2, and a time already
    // past gives 0.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(time + std::chrono::nanoseconds(999'999)).count()));
}

// What a passphrase leaves behind in memory is not for later readers of it.
void forget(std::string& passphrase) {
    // explicit_bzero is kept by the optimiser even though the string is cleared next; clear then
    // empties it.
    explicit_bzero(passphrase.data(), passphrase.size());
    passphrase.clear();
}

void tell_the_chromes_the_desk_refused(VelmoraCompositor& state, protocol::UnlockRefusal refusal,
                                       std::chrono::nanoseconds wait_left) {
    // Without a hub there are no chromes to tell, and nothing is sent.
    if (!state.hub) return;
    state.hub->unlock_refusals->send(protocol::system_event::UnlockRefused{refusal, state.failures, whole_ms(wait_left)});
    tell_the_chromes_whether_the_desk_is_locked(state);
}

void tell_the_shells_how_soon_the_screens_blank(VelmoraCompositor& state) {
    if (!state.hub || !state.idle) return;
    std::optional<std::uint64_t> blanks_in_ms;
    // No countdown is sent when no blank timeout is set or the screens have already blanked; blank
    // 600 s with input 100 s ago sends 500000 ms.
    if (state.idle->blank_after_seconds && state.idle_clock.blank != Blank::Blanked) {
        const auto blanks_at = state.idle_clock.last_input + std::chrono::seconds(*state.idle->blank_after_seconds);
        blanks_in_ms = whole_ms(blanks_at - std::chrono::steady_clock::now());
    }
    state.hub->idle_warnings->send(protocol::system_event::IdleWarning{blanks_in_ms});
}

// Starts the check on a thread of its own, which owns the passphrase from here on. False when
// no thread would start.
bool check_on_a_thread(VelmoraCompositor& state, std::string passphrase) {
    // With no verdicts channel or no verifier nothing starts, and the caller treats that as a
    // failed start.
    if (!state.verdicts || !state.verifier) return false;
    auto started = Thread::spawn_detached(
        "lock verifier",
        [verifier = state.verifier, verdicts = *state.verdicts, passphrase = std::move(passphrase)]() mutable {
            // The thread's own copies of the verifier and the verdicts channel stay usable
            // whatever the state does meanwhile.
            const Verdict verdict = verifier->opens_the_desk(passphrase);
            forget(passphrase);
            verdicts.send(verdict);
        });
    return started.ok();
}

}  // namespace

bool the_desk_is_locked(const VelmoraCompositor& state) { return state.hub != nullptr && state.hub->the_desk_is_locked(); }

void tell_the_chromes_whether_the_desk_is_locked(VelmoraCompositor& state) {
    if (state.hub) state.hub->tell(protocol::HostMessage::Locked{the_desk_is_locked(state)});
}

void keep_the_desktop_awake(VelmoraCompositor& state) {
    if (!state.idle) return;
    IdleClock& clock = state.idle_clock;
    // Any input restarts the count from now and drops locked_by_itself.
    clock.last_input = std::chrono::steady_clock::now();
    clock.locked_by_itself.reset();
    // The blank state before this input picks what is told: blanked screens come back and the
    // connectors are set again, a warning is replaced by a fresh countdown, and an awake desktop
    // needs nothing.
    switch (std::exchange(clock.blank, Blank::Awake)) {
        case Blank::Blanked:
            log::debug(blanking, "somebody is at this desktop again; its screens come back on");
            if (state.hub) state.hub->tell(protocol::HostMessage::Idle{false});
            state.state_the_connectors();
            break;
        case Blank::Warned:
            log::debug(blanking, "somebody is at this desktop again; its screens stay on");
            tell_the_shells_how_soon_the_screens_blank(state);
            break;
        case Blank::Awake:
            break;
    }
}

void shut_the_desk(VelmoraCompositor& state, std::string_view reason) {
    const auto lock = state.hub ? state.hub->lock.get() : nullptr;
    if (lock == nullptr) return;
    // Only an open desk is shut; a locked or checking one is left, and nothing is logged or told.
    const bool shut = lock->with([](DeskLock& desk) {
        if (desk != DeskLock::Open) return false;
        desk = DeskLock::Locked;
        return true;
    });
    if (!shut) return;
    log::debug(locking, reason);
    state.release_pressed_keys();
    tell_the_chromes_whether_the_desk_is_locked(state);
}

// Decides an offer for the desk state it is handed and changes it only from locked to checking
// when no wait is left. A retry_not_before 3 s ahead gives TooSoon with 3 s; one already passed
// gives a wait of zero.
Offer offer_a_passphrase(DeskLock& lock, std::optional<Instant> retry_not_before, Instant now) {
    const auto wait_left =
        retry_not_before && *retry_not_before > now ? *retry_not_before - now : std::chrono::nanoseconds{0};
    switch (lock) {
        case DeskLock::Open:
            return {PassphraseOutcome::NotLocked, wait_left};
        case DeskLock::Checking:
            return {PassphraseOutcome::Busy, wait_left};
        case DeskLock::Locked:
            if (wait_left > std::chrono::nanoseconds{0}) return {PassphraseOutcome::TooSoon, wait_left};
            lock = DeskLock::Checking;
            return {PassphraseOutcome::Checking, wait_left};
    }
    invariant_broken("the desk is open, locked or checking");
}

void carry_out_lock_request(VelmoraCompositor& state, client_request::Lock) {
    shut_the_desk(state, "the shell asked for this desktop to be locked");
}

// The passphrase is never logged, and is forgotten here whatever becomes of it.
void carry_out_lock_request(VelmoraCompositor& state, client_request::Unlock request) {
    const Instant now = std::chrono::steady_clock::now();
    const auto lock = state.hub ? state.hub->lock.get() : nullptr;
    Offer offer;
    if (lock != nullptr) {
        offer = lock->with([&](DeskLock& desk) { return offer_a_passphrase(desk, state.retry_not_before, now); });
    }
    switch (offer.outcome) {
        case PassphraseOutcome::Checking:
            // Once started, the thread owns the passphrase; a failed start puts the desk back to
            // locked and reports it unverifiable, counting no failure.
            if (check_on_a_thread(state, std::move(request.passphrase))) {
                log::debug(locking, "checking a passphrase; the desk stays locked meanwhile");
            } else {
                lock->set(DeskLock::Locked);
                log::warn(locking, "a passphrase could not be checked; the desk stays locked");
                tell_the_chromes_the_desk_refused(state, protocol::UnlockRefusal::Unverifiable, offer.wait_left);
            }
            break;
        case PassphraseOutcome::Busy:
            log::warn(locking, "a chrome offered a passphrase while another was being checked; this one was dropped unchecked");
            break;
        case PassphraseOutcome::NotLocked:
            log::warn(locking, "a chrome offered a passphrase to a desktop that is not locked");
            break;
        case PassphraseOutcome::TooSoon:
            log::warn(locking, "a passphrase offered during the wait after refused ones; it was not checked");
            tell_the_chromes_the_desk_refused(state, protocol::UnlockRefusal::TooSoon, offer.wait_left);
            break;
    }
    // Runs on every path, whether or not the passphrase was moved into a thread.
    forget(request.passphrase);
}

void carry_out_lock_request(VelmoraCompositor& state, client_request::IdleHold request) {
    if (!state.idle) return;
    state.idle_clock.portal_hold = request.held;
    // The clock settles on the new hold once it runs; until then the hold is only kept.
    log::debug(blanking, "an application's portal inhibitor changed", {log::Field::plain("held", request.held)});
}

void hear_the_verdict(VelmoraCompositor& state, Verdict verdict) {
    const auto lock = state.hub ? state.hub->lock.get() : nullptr;
    check(lock != nullptr, "a passphrase is checked only on a desk that has a lock");
    switch (verdict) {
        case Verdict::Opens:
            lock->set(DeskLock::Open);
            // Opening clears the failure count and any retry instant.
            state.failures = 0;
            state.retry_not_before.reset();
            log::debug(locking, "the passphrase opened this desktop");
            tell_the_chromes_whether_the_desk_is_locked(state);
            break;
        case Verdict::StaysLocked:
            lock->set(DeskLock::Locked);
            // A wrong passphrase adds one failure and is reported with no wait left; no retry
            // instant is set here.
            state.failures += 1;
            log::warn(locking, "a wrong passphrase; the desk stays locked", {log::Field::plain("failures", state.failures)});
            tell_the_chromes_the_desk_refused(state, protocol::UnlockRefusal::WrongPassphrase, std::chrono::nanoseconds{0});
            break;
        case Verdict::CouldNotCheck:
            lock->set(DeskLock::Locked);
            // A check that could not run counts no failure.
            log::warn(locking, "a passphrase could not be checked; the desk stays locked");
            tell_the_chromes_the_desk_refused(state, protocol::UnlockRefusal::Unverifiable, std::chrono::nanoseconds{0});
            break;
    }
}

}  // namespace velmora::compositor
