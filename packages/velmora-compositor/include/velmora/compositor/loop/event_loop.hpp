#pragma once
// The compositor's one event loop, on the main thread. Sources are descriptors, timers and
// channels; each insertion returns a Registration that removes the source when destroyed.
// Everything here is for the loop's thread only, except the sending ends of channels.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmora/compositor/loop/channel.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

using Instant = std::chrono::steady_clock::time_point;

class LoopError {
public:
    enum class Kind {
        Io,     // the loop's own system calls failed
        Other,  // a handler failed
    };

    static LoopError io(SysError error) { return {Kind::Io, error.text()}; }
    static LoopError other(std::string handler_error) { return {Kind::Other, std::move(handler_error)}; }

    Kind kind() const { return kind_; }
    // "underlying IO error: <system error>" or "other error during loop operation: <error>"
    std::string message() const;

private:
    LoopError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}
    Kind kind_;
    std::string cause_;
};

struct InsertError {
    LoopError error;
    // "error inserting event source: " and the loop's error
    std::string message() const { return "error inserting event source: " + error.message(); }
};

// What a handler returns: go on (Unit), or an error that ends the loop.
using Handled = Result<Unit, std::string>;

struct Readiness {
    bool readable = false;
    bool hangup = false;
    bool error = false;
};

// When a timer fires next, as its handler says.
class TimeoutAction {
public:
    static TimeoutAction drop() { return TimeoutAction(std::nullopt, false); }
    // Counted from when the handler returns; zero (or less) is due at once.
    static TimeoutAction after(std::chrono::nanoseconds delay) { return TimeoutAction(Instant() + delay, true); }
    static TimeoutAction at(Instant deadline) { return TimeoutAction(deadline, false); }

    std::optional<Instant> next(Instant now) const {
        if (!when_) return std::nullopt;
        return relative_ ? now + when_->time_since_epoch() : *when_;
    }

private:
    TimeoutAction(std::optional<Instant> when, bool relative) : when_(when), relative_(relative) {}
    std::optional<Instant> when_;
    bool relative_;
};

namespace detail {
struct Core;
class Source;
}  // namespace detail

// A source in the loop; destroying it takes the source out. A registration may outlive its
// loop: the loop's destruction takes out what is left.
class Registration {
public:
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

private:
    friend class EventLoop;
    explicit Registration(std::unique_ptr<detail::Source> source);
    std::unique_ptr<detail::Source> source_;
};

class EventLoop {
public:
    // Fails with "underlying IO error: ..." when the system gives no poll set.
    static Result<EventLoop, LoopError> create();
    EventLoop(EventLoop&&) noexcept;
    EventLoop& operator=(EventLoop&&) = delete;
    ~EventLoop();

    // Level-triggered readability of fd. The loop watches a duplicate of it, so the caller
    // may close its own.
    Result<Registration, InsertError> insert_fd(int fd, std::function<Handled(Readiness)> handler);

    // A timer first due at first_due (now or earlier: at once). The handler gets the deadline
    // it fires for. Timers due together fire in the order of their deadlines.
    Result<Registration, InsertError> insert_timer(Instant first_due,
                                                   std::function<TimeoutAction(Instant)> handler);

    // The handler is called once per message, in the order they were sent, and once with
    // ChannelClosed after the last message when every sender is gone. One turn of the loop
    // takes at most `most_per_turn` messages; the rest wait for the next turns.
    template <class T>
    Result<Registration, InsertError> insert_channel(Receiver<T> receiver,
                                                     std::function<Handled(ChannelEvent<T>)> handler,
                                                     std::size_t most_per_turn = SIZE_MAX);

    // Waits without a time-out and dispatches what is ready, then runs after_dispatch, until
    // a handler fails or stop() was called. A wait cut short by a signal is repeated.
    Result<Unit, LoopError> run(std::function<void()> after_dispatch);

    // From a handler or after_dispatch: run returns once this iteration's work is done.
    void stop();

private:
    explicit EventLoop(std::unique_ptr<detail::Core> core);
    std::unique_ptr<detail::Core> core_;
};

template <class T>
Result<Registration, InsertError> EventLoop::insert_channel(
    Receiver<T> receiver, std::function<Handled(ChannelEvent<T>)> handler, std::size_t most_per_turn) {
    auto held = std::make_shared<Receiver<T>>(std::move(receiver));
    const int fd = held->wakeup_fd();
    return insert_fd(fd, [held, handler = std::move(handler), most_per_turn](Readiness) -> Handled {
        auto batch = held->take(most_per_turn);
        while (!batch.messages.empty()) {
            ChannelEvent<T> event(std::in_place_index<0>, std::move(batch.messages.front()));
            batch.messages.pop_front();
            Handled handled = handler(std::move(event));
            if (!handled) {
                held->put_back(std::move(batch.messages));
                return handled;
            }
        }
        if (batch.senders_gone && !held->told_closed_) {
            held->told_closed_ = true;
            return handler(ChannelClosed{});
        }
        return Unit{};
    });
}

}  // namespace velmora::compositor
