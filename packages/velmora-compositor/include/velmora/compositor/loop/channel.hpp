#pragma once
// An unbounded queue from any number of threads into the event loop. Sending wakes the
// loop; the receiving side is told once, after the last message, that every sender is gone.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

class EventLoop;
template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

// What a channel's handler is given: a message, or the news that no sender is left.
struct ChannelClosed {
    bool operator==(const ChannelClosed&) const = default;
};
template <class T>
using ChannelEvent = std::variant<T, ChannelClosed>;

namespace detail {

// A non-blocking, close-on-exec eventfd that a sender rings and the loop waits on.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    int fd() const { return fd_; }
    void ring() const;
    void clear() const;

private:
    int fd_;
};

template <class T>
struct ChannelState {
    std::mutex lock;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiving = true;
    Wakeup wakeup;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard hold(state_->lock);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the message and wakes the loop. False, and the message dropped, when the
    // receiving end is gone.
    bool send(T message) const {
        check(state_ != nullptr, "a sender is used only before it is moved from");
        {
            std::lock_guard hold(state_->lock);
            if (!state_->receiving) return false;
            state_->queue.push_back(std::move(message));
        }
        state_->wakeup.ring();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard hold(state_->lock);
            last = --state_->senders == 0;
        }
        if (last) state_->wakeup.ring();  // so that the receiving side learns it
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            stop_receiving();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { stop_receiving(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    friend class EventLoop;

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    int wakeup_fd() const { return state_->wakeup.fd(); }

    struct Batch {
        std::deque<T> messages;
        bool senders_gone;  // and so no message will follow these
    };
    // At most `most` messages; when more wait, the wake-up stays rung so that the loop comes
    // back for them on a later turn.
    Batch take(std::size_t most) {
        state_->wakeup.clear();
        Batch batch;
        std::lock_guard hold(state_->lock);
        if (state_->queue.size() <= most) {
            batch.messages.swap(state_->queue);
        } else {
            const auto end = state_->queue.begin() + static_cast<std::ptrdiff_t>(most);
            batch.messages.assign(std::make_move_iterator(state_->queue.begin()), std::make_move_iterator(end));
            state_->queue.erase(state_->queue.begin(), end);
            state_->wakeup.ring();
        }
        batch.senders_gone = state_->senders == 0 && state_->queue.empty();
        return batch;
    }
    // Messages a failed handler left, ahead of any that came since.
    void put_back(std::deque<T> rest) {
        std::lock_guard hold(state_->lock);
        rest.insert(rest.end(), std::make_move_iterator(state_->queue.begin()),
                    std::make_move_iterator(state_->queue.end()));
        state_->queue.swap(rest);
    }

    void stop_receiving() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard hold(state_->lock);
            state_->receiving = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    bool told_closed_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velmora::compositor
