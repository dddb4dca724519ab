#pragma once
// The desk lock and the idle clock as the compositor carries them out: the shell's lock
// requests, presence, the portals' hold, verdicts, and the idle clock's timer.
#include <string_view>

#include "velmora/compositor/lock/lock.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

struct VelmoraCompositor;

namespace client_request {
struct IdleHold;
struct Lock;
struct Unlock;
}  // namespace client_request

// Locked, or checking a passphrase.
bool the_desk_is_locked(const VelmoraCompositor& state);

// The `locked` message, with the desk's state now, and the portals' screensaver flag.
void tell_the_chromes_whether_the_desk_is_locked(VelmoraCompositor& state);

// Somebody is at the desk: the idle clock starts over and dark screens come back.
void keep_the_desktop_awake(VelmoraCompositor& state);

// Locks an open desk; a desk that is not open stays as it is.
void shut_the_desk(VelmoraCompositor& state, std::string_view reason);

void carry_out_lock_request(VelmoraCompositor& state, client_request::Lock request);
void carry_out_lock_request(VelmoraCompositor& state, client_request::Unlock request);
void carry_out_lock_request(VelmoraCompositor& state, client_request::IdleHold request);

// A passphrase check's answer, back on the loop.
void hear_the_verdict(VelmoraCompositor& state, lock::Verdict verdict);

// The idle clock's timer, replacing the one armed before; none without a clock.
Result<Unit, InsertError> arm_the_idle_clock(VelmoraCompositor& state);

}  // namespace velmora::compositor
