#include "velmora/compositor/lock/sleep_inhibitor.hpp"

#include <utility>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::logind";

}  // namespace

// A pending release: the inhibitor it closes (maybe none) and its timer.
struct SleepInhibitor::Release {
    std::optional<OwnedFd> inhibitor;
    std::optional<Registration> timer;
    bool fired = false;
};

void SleepInhibitor::hold(OwnedFd inhibitor) {
    log::debug(target, "holding off sleep until this desktop locks");
    held_ = std::move(inhibitor);
}

void SleepInhibitor::release_after(std::chrono::nanoseconds delay) {
    releases_.remove_if([](const std::shared_ptr<Release>& release) { return release->fired; });
    auto release = std::make_shared<Release>();
    release->inhibitor = std::exchange(held_, std::nullopt);
    std::weak_ptr<Release> weak = release;
    auto timer = loop_.insert_timer(std::chrono::steady_clock::now() + delay, [weak](Instant) {
        if (auto fired = weak.lock()) {
            log::info(target, "this desktop is locked; the machine can sleep");
            fired->inhibitor.reset();
            fired->fired = true;
        }
        return TimeoutAction::drop();
    });
    check(timer.ok(), "a timer joins the event loop");
    release->timer.emplace(std::move(timer).value());
    releases_.push_back(std::move(release));
}

void heard_from_logind(logind::Logind message, lock::Lock& lock, SleepInhibitor& inhibitor) {
    if (auto* holding = std::get_if<logind::message::HoldingOffSleep>(&message)) {
        inhibitor.hold(std::move(holding->inhibitor));
    } else if (std::holds_alternative<logind::message::GoingToSleep>(message)) {
        lock.shut_the_desk("the machine is going to sleep, so this desktop locks");
        inhibitor.release_after(sleep_release_delay);
    } else {
        lock.shut_the_desk("logind asked for this desktop to be locked");
    }
}

}  // namespace velmora::compositor
