/*
 * Forwards lock and idle requests to the desk's lock::Lock and its blanking; each call does
 * nothing when that part is absent. Telling the chromes whether the desk is locked also tells the
 * portals the screensaver is on whenever the screens are dark or the desk is locked.
 */
#include "velmora/compositor/lock/locking.hpp"

#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"


namespace velmora::compositor {

bool the_desk_is_locked(const VelmoraCompositor& state) { return state.hub != nullptr && state.hub->the_desk_is_locked(); }

void tell_the_chromes_whether_the_desk_is_locked(VelmoraCompositor& state) {
    if (!state.hub) return;
    const bool locked = the_desk_is_locked(state);
    state.hub->tell(protocol::HostMessage::Locked{locked});
    state.hub->portals->tell(told::Screensaver{state.screens_are_dark() || locked});
}

void keep_the_desktop_awake(VelmoraCompositor& state) {
    if (state.blanking) state.blanking->keep_the_desktop_awake();
}

void shut_the_desk(VelmoraCompositor& state, std::string_view reason) {
    if (state.desk_lock) state.desk_lock->shut_the_desk(reason);
}

void carry_out_lock_request(VelmoraCompositor& state, client_request::Lock) {
    shut_the_desk(state, "the shell asked for this desktop to be locked");
}

void carry_out_lock_request(VelmoraCompositor& state, client_request::Unlock request) {
    if (state.desk_lock) state.desk_lock->offered_the_passphrase(std::move(request.passphrase));
}

void carry_out_lock_request(VelmoraCompositor& state, client_request::IdleHold request) {
    if (state.blanking) state.blanking->portal_hold(request.held);
}

void hear_the_verdict(VelmoraCompositor& state, lock::Verdict verdict) {
    if (state.desk_lock) state.desk_lock->heard_the_verdict(std::move(verdict));
}

Result<Unit, InsertError> arm_the_idle_clock(VelmoraCompositor& state) {
    // The old timer is dropped first, so at most one idle timer is armed, and with no idle clock
    // none is.
    state.idle_timer.reset();
    if (!state.blanking || !state.blanking->idle()) return Unit{};
    // The callback holds the state by reference, and the state holds the timer; each round's
    // came_round gives the delay to the next round.
    auto armed = state.loop.insert_timer(std::chrono::steady_clock::now() + state.blanking->next_check(),
                                         [&state](Instant) { return TimeoutAction::after(state.blanking->came_round()); });
    if (!armed) return fail(std::move(armed).error());
    state.idle_timer.emplace(std::move(armed).value());
    return Unit{};
}

}  // namespace velmora::compositor
