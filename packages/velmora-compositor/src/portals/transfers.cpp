// Held pastes and their one expiry timer.
#include "velmora/compositor/portals/transfers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "velmora/invariant.hpp"

namespace velmora::compositor::portals {

// The expiry thread starts inside the constructor and runs `expire` until the destructor sets
// `stopping_`. If the thread cannot be started, `check` fails, so a constructed object always has
// a running timer.
Transfers::Transfers(std::chrono::milliseconds hold_for, std::size_t most) : hold_for_(hold_for), most_(most) {
    auto started = Thread::spawn("portal pastes", [this] { expire(); });
    check(started.ok(), "the paste timer has a thread");
    timer_.emplace(std::move(started).value());
}

Transfers::~Transfers() {
    {
        std::lock_guard hold(lock_);
        // The flag is set under the lock, so `expire` either sees it before waiting or is waiting
        // when the notify below arrives. It cannot miss the wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
    // The timer thread is released only after it has been told to stop and woken.
    timer_.reset();
}

std::uint32_t Transfers::hold(std::string session, OwnedFd pipe) {
    // Pipes taken out of the map are parked here, so they are destroyed at function exit, after
    // the lock is released.
    std::vector<OwnedFd> closing;
    std::uint32_t serial = 0;
    {
        std::lock_guard hold(lock_);
        serial = ++last_serial_;
        // After `last_serial_` wraps around, a serial can still name an entry that is being held.
        // That older entry is dropped, so the serial names only the new paste.
        if (auto old = pending_.extract(serial)) closing.push_back(std::move(old.mapped().pipe));
        // Evicts until there is room. Every entry gets the same `hold_for_` from a steady clock,
        // so the earliest expiry is the earliest hold. With `most_` at 2 and serials 5 and 6 held,
        // holding 7 evicts 5.
        while (pending_.size() >= most_) {
            // The oldest by expiry is the oldest held.
            const auto oldest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.expires < b.second.expires;
            });
            closing.push_back(std::move(oldest->second.pipe));
            pending_.erase(oldest);
        }
        pending_.emplace(serial, Pending{std::move(session), std::move(pipe), std::chrono::steady_clock::now() + hold_for_});
    }
    // Wakes `expire` so it waits for the soonest expiry again, which now includes the new entry.
    changed_.notify_all();
    return serial;
}

// Hands the held pipe to the caller and forgets it. An unknown serial fails with invalid
// arguments. A serial held for another session fails with access denied and stays held. No notify
// is sent: the timer may still wake at the removed entry's expiry, then find nothing due.
Result<OwnedFd, dbus::Error> Transfers::take(std::uint32_t serial, const std::string& session) {
    std::lock_guard hold(lock_);
    const auto found = pending_.find(serial);
    if (found == pending_.end()) return fail(dbus::Error::invalid_args("no paste " + std::to_string(serial)));
    if (found->second.session != session)
        return fail(dbus::Error::access_denied("paste " + std::to_string(serial) + " is another session's"));
    OwnedFd pipe = std::move(found->second.pipe);
    pending_.erase(found);
    return pipe;
}

// Drops a paste without returning it. An unknown serial, or one held for another session, is
// ignored. The pipe is destroyed after the lock is released.
void Transfers::done(std::uint32_t serial, const std::string& session) {
    std::optional<OwnedFd> closing;
    {
        std::lock_guard hold(lock_);
        const auto found = pending_.find(serial);
        if (found == pending_.end() || found->second.session != session) return;
        closing.emplace(std::move(found->second.pipe));
        pending_.erase(found);
    }
    changed_.notify_all();
}

// Drops every paste held for `session`, whatever its expiry. Pipes are destroyed after the lock is
// released.
void Transfers::forget(const std::string& session) {
    std::vector<OwnedFd> closing;
    {
        std::lock_guard hold(lock_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.session != session) {
                ++it;
                continue;
            }
            closing.push_back(std::move(it->second.pipe));
            it = pending_.erase(it);
        }
    }
    changed_.notify_all();
}

std::size_t Transfers::held() const {
    std::lock_guard hold(lock_);
    return pending_.size();
}

// The timer loop holds the lock except while waiting. When nothing is held, it waits for a change.
// Otherwise it waits until the soonest expiry.
void Transfers::expire() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        if (pending_.empty()) {
            changed_.wait(hold);
            continue;
        }
        const auto next = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                              return a.second.expires < b.second.expires;
                          })->second.expires;
        // A notify or a spurious wake returns `no_timeout`, and the loop recomputes the soonest
        // expiry. Only a real timeout reaches the removal below.
        if (changed_.wait_until(hold, next) != std::cv_status::timeout) continue;
        const auto now = std::chrono::steady_clock::now();
        // Removes every entry due by now, so entries sharing one expiry go together.
        std::erase_if(pending_, [now](const auto& entry) { return entry.second.expires <= now; });
    }
}

}  // namespace velmora::compositor::portals
