#include "velmora/compositor/loop/event_loop.hpp"

#include <wayland-server-core.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <sys/timerfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

std::string LoopError::message() const {
    switch (kind_) {
        case Kind::Io: return "underlying IO error: " + cause_;
        case Kind::Other: return "other error during loop operation: " + cause_;
    }
    invariant_broken("a loop error is one of two kinds");
}

namespace detail {

class TimerSource;

// The loop's own state. Sources point at it; it outlives none of them unnoticed: its
// destruction unhooks every source still registered.
struct Core {
    wl_event_loop* loop = nullptr;
    int timer_fd = -1;
    wl_event_source* timer_source = nullptr;

    std::set<Source*> live;
    // Timers by deadline, ties in the order they were armed.
    std::map<std::pair<Instant, std::uint64_t>, TimerSource*> due;
    std::unordered_map<std::uint64_t, TimerSource*> timers;
    std::uint64_t next_timer = 0;

    std::optional<LoopError> failure;  // the first handler error of this iteration
    bool running = false;
    bool stopping = false;

    ~Core();
    void fire_timers();
    void arm_timer_fd();
};

class Source {
public:
    explicit Source(Core* core) : core_(core) { core_->live.insert(this); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    virtual ~Source() = default;

    // Out of the loop: called by the owner's destruction or by the loop's.
    void release() {
        if (!core_) return;
        unhook();
        core_->live.erase(this);
        core_ = nullptr;
    }

protected:
    virtual void unhook() = 0;
    Core* core_;
};

class FdSource final : public Source {
public:
    using Handler = std::function<Handled(Readiness)>;

    FdSource(Core* core, Handler handler)
        : Source(core), handler_(std::make_shared<Handler>(std::move(handler))) {}
    ~FdSource() override { release(); }

    bool add(int fd) {
        source_ = wl_event_loop_add_fd(core_->loop, fd, WL_EVENT_READABLE, &FdSource::dispatch, this);
        return source_ != nullptr;
    }

private:
    void unhook() override {
        if (source_) wl_event_source_remove(source_);
        source_ = nullptr;
    }

    static int dispatch(int, uint32_t mask, void* data) {
        auto* self = static_cast<FdSource*>(data);
        Core* core = self->core_;
        if (core->failure) return 0;  // an earlier handler of this iteration failed
        // The handler may destroy its own registration: keep it alive through the call.
        const std::shared_ptr<Handler> handler = self->handler_;
        const Readiness readiness{(mask & WL_EVENT_READABLE) != 0, (mask & WL_EVENT_HANGUP) != 0,
                                  (mask & WL_EVENT_ERROR) != 0};
        Handled handled = (*handler)(readiness);
        if (!handled) core->failure = LoopError::other(std::move(handled).error());
        return 0;
    }

    std::shared_ptr<Handler> handler_;
    wl_event_source* source_ = nullptr;
};

class TimerSource final : public Source {
public:
    using Handler = std::function<TimeoutAction(Instant)>;

    TimerSource(Core* core, Handler handler)
        : Source(core), id_(core->next_timer++), handler_(std::make_shared<Handler>(std::move(handler))) {
        core_->timers.emplace(id_, this);
    }
    ~TimerSource() override { release(); }

    void arm(std::optional<Instant> deadline) {
        disarm();
        deadline_ = deadline;
        if (deadline_) core_->due.emplace(std::pair(*deadline_, id_), this);
    }

private:
    friend struct Core;

    void disarm() {
        if (deadline_) core_->due.erase(std::pair(*deadline_, id_));
        deadline_.reset();
    }
    void unhook() override {
        disarm();
        core_->timers.erase(id_);
    }

    std::uint64_t id_;
    std::shared_ptr<Handler> handler_;
    std::optional<Instant> deadline_;
};

Core::~Core() {
    // Registrations that outlive the loop find themselves already out of it.
    while (!live.empty()) (*live.begin())->release();
    if (timer_source) wl_event_source_remove(timer_source);
    if (loop) wl_event_loop_destroy(loop);
    if (timer_fd >= 0) ::close(timer_fd);
}

void Core::fire_timers() {
    std::uint64_t expirations;
    while (::read(timer_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    // Only the timers due now: one that re-arms itself at once fires in the next iteration.
    const Instant now = std::chrono::steady_clock::now();
    std::vector<std::pair<Instant, std::uint64_t>> firing;
    for (auto it = due.begin(); it != due.end() && it->first.first <= now; ++it) {
        firing.push_back(it->first);
    }
    for (const auto& key : firing) {
        if (failure) break;
        const auto found = due.find(key);
        if (found == due.end()) continue;  // taken out by an earlier handler
        TimerSource* timer = found->second;
        timer->disarm();
        const std::shared_ptr<TimerSource::Handler> handler = timer->handler_;
        const TimeoutAction action = (*handler)(key.first);
        const auto still = timers.find(key.second);
        if (still == timers.end()) continue;  // its handler took it out
        still->second->arm(action.next(std::chrono::steady_clock::now()));
    }
    arm_timer_fd();
}

void Core::arm_timer_fd() {
    itimerspec spec{};
    if (!due.empty()) {
        const auto since = due.begin()->first.first.time_since_epoch();
        const auto nanos = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since).count(), 1);
        spec.it_value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    }
    // steady_clock is CLOCK_MONOTONIC; a deadline in the past fires at once.
    check(::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0,
          "a timer descriptor takes any monotonic deadline");
}

}  // namespace detail

Registration::Registration(std::unique_ptr<detail::Source> source) : source_(std::move(source)) {}
Registration::Registration(Registration&&) noexcept = default;
Registration& Registration::operator=(Registration&&) noexcept = default;
Registration::~Registration() = default;

EventLoop::EventLoop(std::unique_ptr<detail::Core> core) : core_(std::move(core)) {}
EventLoop::EventLoop(EventLoop&&) noexcept = default;
EventLoop::~EventLoop() = default;

Result<EventLoop, LoopError> EventLoop::create() {
    auto core = std::make_unique<detail::Core>();
    core->loop = wl_event_loop_create();
    if (!core->loop) return fail(LoopError::io(SysError::last()));
    core->timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (core->timer_fd < 0) return fail(LoopError::io(SysError::last()));
    detail::Core* raw = core.get();
    core->timer_source = wl_event_loop_add_fd(
        core->loop, core->timer_fd, WL_EVENT_READABLE,
        [](int, uint32_t, void* data) {
            static_cast<detail::Core*>(data)->fire_timers();
            return 0;
        },
        raw);
    if (!core->timer_source) return fail(LoopError::io(SysError::last()));
    return EventLoop(std::move(core));
}

Result<Registration, InsertError> EventLoop::insert_fd(int fd,
                                                       std::function<Handled(Readiness)> handler) {
    auto source = std::make_unique<detail::FdSource>(core_.get(), std::move(handler));
    if (!source->add(fd)) return fail(InsertError{LoopError::io(SysError::last())});
    return Registration(std::move(source));
}

Result<Registration, InsertError> EventLoop::insert_timer(
    Instant first_due, std::function<TimeoutAction(Instant)> handler) {
    auto source = std::make_unique<detail::TimerSource>(core_.get(), std::move(handler));
    source->arm(first_due);
    core_->arm_timer_fd();
    return Registration(std::move(source));
}

Result<Unit, LoopError> EventLoop::run(std::function<void()> after_dispatch) {
    detail::Core& core = *core_;
    check(!core.running, "the loop is not run from inside itself");
    core.running = true;
    struct Ended {
        detail::Core& core;
        ~Ended() {
            core.running = false;
            core.stopping = false;
            core.failure.reset();
        }
    } ended{core};

    while (true) {
        if (wl_event_loop_dispatch(core.loop, -1) < 0) {
            const SysError error = SysError::last();
            if (error.code() == EINTR) continue;
            return fail(LoopError::io(error));
        }
        if (core.failure) return fail(*core.failure);
        if (after_dispatch) after_dispatch();
        if (core.stopping) return Unit{};
    }
}

void EventLoop::stop() { core_->stopping = true; }

}  // namespace velmora::compositor
