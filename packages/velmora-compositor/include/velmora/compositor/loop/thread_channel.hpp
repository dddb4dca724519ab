/*
 * Senders and the receiver share one state block: a send pushes under its mutex and signals a
 * condition variable, and the receiver waits there until a message is queued or the sender count
 * reaches zero. Copying a sender raises that count and destroying one lowers it, waking the
 * receiver at zero. Dropping the receiver clears receiving and empties the queue, so later sends
 * return false. thread_channel makes the first pair, with the count at one.
 */
#pragma once
// An unbounded queue between threads whose receiver blocks, with or without a time limit.
// The receiver learns that every sender is gone; senders learn that the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace detail {
template <class T>
struct ThreadChannelState {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<T> queue;
    // Starts at one for the sender thread_channel makes; zero means no message will follow those
    // already queued.
    std::size_t senders = 1;
    bool receiving = true;
};
}  // namespace detail

template <class T>
class ThreadSender {
public:
    explicit ThreadSender(std::shared_ptr<detail::ThreadChannelState<T>> state) : state_(std::move(state)) {}
    ThreadSender(const ThreadSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard hold(state_->lock);
            ++state_->senders;
        }
    }
    ThreadSender(ThreadSender&&) noexcept = default;
    // The other is taken by value and swapped, so the state this held moves into the parameter and
    // is released when the parameter's destructor runs.
    ThreadSender& operator=(ThreadSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ThreadSender() {
        if (!state_) return;
        std::lock_guard hold(state_->lock);
        // Waking the receiver at zero lets a blocked receive return none instead of waiting
        // forever.
        if (--state_->senders == 0) state_->arrived.notify_all();
    }

    // False, and the message dropped, when the receiver is gone.
    bool send(T message) const {
        check(state_ != nullptr, "a sender is used only before it is moved from");
        std::lock_guard hold(state_->lock);
        if (!state_->receiving) return false;
        state_->queue.push_back(std::move(message));
        state_->arrived.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ThreadChannelState<T>> state_;
};

template <class T>
class ThreadReceiver {
public:
    explicit ThreadReceiver(std::shared_ptr<detail::ThreadChannelState<T>> state) : state_(std::move(state)) {}
    ThreadReceiver(ThreadReceiver&&) noexcept = default;
    ThreadReceiver& operator=(ThreadReceiver&& other) noexcept {
        if (this != &other) {
            stop_receiving();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ThreadReceiver(const ThreadReceiver&) = delete;
    ~ThreadReceiver() { stop_receiving(); }

    // The next message; none once it is clear that none will come.
    std::optional<T> receive() {
        std::unique_lock hold(state_->lock);
        // Messages queued before the last sender left are still delivered; the wait ends on an
        // empty queue only once senders is zero.
        state_->arrived.wait(hold, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(hold);
    }

    enum class Empty { TimedOut, Closed };
    struct Waited {
        std::optional<T> message;
        Empty empty = Empty::TimedOut;  // why there is no message
    };
    // The next message if one comes within `limit`.
    template <class Rep, class Period>
    Waited receive_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock hold(state_->lock);
        const bool ready = state_->arrived.wait_for(
            hold, limit, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) return {std::nullopt, Empty::TimedOut};
        std::optional<T> message = take(hold);
        // Empty is only meaningful when message is none: after a successful wait the queue can be
        // empty only because every sender is gone.
        return {std::move(message), Empty::Closed};
    }

private:
    // The lock parameter only records that the caller holds the mutex.
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> message(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return message;
    }

    void stop_receiving() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard hold(state_->lock);
            state_->receiving = false;
            // Queued messages are moved out under the lock and destroyed after it is released,
            // when dropped goes out of scope.
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ThreadChannelState<T>> state_;
};

template <class T>
std::pair<ThreadSender<T>, ThreadReceiver<T>> thread_channel() {
    auto state = std::make_shared<detail::ThreadChannelState<T>>();
    return {ThreadSender<T>(state), ThreadReceiver<T>(state)};
}

}  // namespace velmora::compositor
