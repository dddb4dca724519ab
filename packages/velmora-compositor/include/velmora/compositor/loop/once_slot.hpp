#pragma once
// A handle filled once by the thread that makes it and read by any thread after.
#include <atomic>
#include <memory>

namespace velmora::compositor {

// Empty until filled; reading a filled one takes no lock.
template <class T>
class OnceSlot {
public:
    // False when the slot was filled before; the value is then dropped.
    bool fill(std::shared_ptr<T> value) {
        bool claimed = false;
        if (!claimed_.compare_exchange_strong(claimed, true)) return false;
        value_ = std::move(value);
        ready_.store(true, std::memory_order_release);
        return true;
    }
    std::shared_ptr<T> get() const { return ready_.load(std::memory_order_acquire) ? value_ : nullptr; }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> ready_{false};
    std::shared_ptr<T> value_;
};

}  // namespace velmora::compositor
