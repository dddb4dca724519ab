#pragma once
// Locking and unlocking the desk, somebody being at it, and applications holding it awake.
#include <chrono>
#include <optional>

#include "velmora/compositor/lock/desk_lock.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

// Locked, or checking a passphrase.
bool the_desk_is_locked(const VelmoraCompositor& state);

// The `locked` message, with the desk's state now.
void tell_the_chromes_whether_the_desk_is_locked(VelmoraCompositor& state);

// Somebody is at the desk: the idle clock starts over and dark screens come back.
void keep_the_desktop_awake(VelmoraCompositor& state);

// Locks an open desk, lets go of the keys held in clients and tells the shells; a desk that is
// not open stays as it is.
void shut_the_desk(VelmoraCompositor& state, std::string_view reason);

void carry_out_lock_request(VelmoraCompositor& state, client_request::Lock request);
void carry_out_lock_request(VelmoraCompositor& state, client_request::Unlock request);
void carry_out_lock_request(VelmoraCompositor& state, client_request::IdleHold request);

// A passphrase check's answer, back on the loop.
void hear_the_verdict(VelmoraCompositor& state, Verdict verdict);

// What becomes of an offered passphrase, decided in one hold of the lock.
enum class PassphraseOutcome {
    Checking,   // the desk moved from locked to checking
    Busy,       // another passphrase is being checked
    NotLocked,
    TooSoon,    // during the wait after refused ones
};
struct Offer {
    PassphraseOutcome outcome = PassphraseOutcome::NotLocked;
    std::chrono::nanoseconds wait_left{0};
};
Offer offer_a_passphrase(DeskLock& lock, std::optional<Instant> retry_not_before, Instant now);

}  // namespace velmora::compositor
