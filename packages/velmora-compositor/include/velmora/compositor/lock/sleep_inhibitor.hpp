#pragma once
// The delay inhibitor logind keeps sleep waiting on, held on the event loop: taken over from
// each HoldingOffSleep, and let go a second after the desk locked for sleep.
#include <chrono>
#include <list>
#include <memory>
#include <optional>

#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/lock/lock.hpp"
#include "velmora/compositor/lock/logind.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

inline constexpr std::chrono::seconds sleep_release_delay{1};

class SleepInhibitor {
public:
    explicit SleepInhibitor(EventLoop& loop) : loop_(loop) {}
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // A new inhibitor; one held before is closed.
    void hold(OwnedFd inhibitor);
    // The held one, if any, moves into a timer that closes it after `delay`.
    void release_after(std::chrono::nanoseconds delay);
    bool holding() const { return held_.has_value(); }

private:
    struct Release;
    EventLoop& loop_;
    std::optional<OwnedFd> held_;
    std::list<std::shared_ptr<Release>> releases_;
};

// One message of the logind listeners, on the event loop.
void heard_from_logind(logind::Logind message, lock::Lock& lock, SleepInhibitor& inhibitor);

}  // namespace velmora::compositor
