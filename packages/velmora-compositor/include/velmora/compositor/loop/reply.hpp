#pragma once
// One-shot reply slots: a producer on one thread (the shell's answer on the event loop, a
// shot, a print server's reply) fills the Replier once; the waiter holds the Reply. A
// Replier dropped unfilled closes the slot empty, so a waiter is never left hanging.
// Waiting blocks: only a worker thread waits, never the bus connection's thread.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::compositor {

namespace detail {
template <class T>
struct Slot {
    std::mutex lock;
    std::condition_variable closing;
    std::optional<T> value;
    bool closed = false;
};
}  // namespace detail

template <class T>
class Replier {
public:
    explicit Replier(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
    Replier(Replier&&) noexcept = default;
    Replier& operator=(Replier&& other) noexcept {
        if (this != &other) {
            close();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    Replier(const Replier&) = delete;
    Replier& operator=(const Replier&) = delete;
    ~Replier() { close(); }

    // Fills the slot and closes it; the waiter wakes with the value.
    void send(T value) && {
        if (!slot_) return;
        {
            std::lock_guard hold(slot_->lock);
            slot_->value = std::move(value);
        }
        close();
    }

private:
    void close() {
        if (!slot_) return;
        {
            std::lock_guard hold(slot_->lock);
            slot_->closed = true;
            slot_->closing.notify_all();
        }
        slot_.reset();
    }

    std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
class Reply {
public:
    explicit Reply(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

    // Blocks until the Replier is gone: the value it sent, or none when it sent nothing. The
    // value is taken: a second wait yields none.
    std::optional<T> wait() {
        std::unique_lock hold(slot_->lock);
        slot_->closing.wait(hold, [this] { return slot_->closed; });
        return std::exchange(slot_->value, std::nullopt);
    }

    // Without blocking: whether the slot has closed.
    bool ready() const {
        std::lock_guard hold(slot_->lock);
        return slot_->closed;
    }

private:
    std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
std::pair<Replier<T>, Reply<T>> reply_slot() {
    auto slot = std::make_shared<detail::Slot<T>>();
    return {Replier<T>(slot), Reply<T>(slot)};
}

}  // namespace velmora::compositor
