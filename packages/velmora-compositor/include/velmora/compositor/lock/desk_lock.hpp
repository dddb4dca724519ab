#pragma once
// The desk's lock as the chrome link reads it: open, locked, or checking a passphrase, shared
// between the lock screen, which changes it, and the readers, which ask it.
#include <memory>
#include <mutex>

namespace velmora::compositor {

enum class DeskLock { Open, Locked, Checking };

class LockState {
public:
    DeskLock read() const {
        std::lock_guard hold(lock_);
        return state_;
    }
    void set(DeskLock state) {
        std::lock_guard hold(lock_);
        state_ = state;
    }
    // Reads and changes the state in one hold of the lock.
    template <class F>
    auto with(F&& f) {
        std::lock_guard hold(lock_);
        return f(state_);
    }

private:
    mutable std::mutex lock_;
    DeskLock state_ = DeskLock::Open;
};

using Seen = std::shared_ptr<LockState>;

// What the lock kept from happening.
enum class Refused { ShellRequest, ForwardedInput };
// One line about it, under the lock screen's target.
void say_what_the_lock_refused(Refused what);

}  // namespace velmora::compositor
