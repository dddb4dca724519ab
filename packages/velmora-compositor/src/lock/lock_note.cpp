/*
 * Writes the lock note through the given store on a thread of its own, keeping only the latest
 * value asked for. ask replaces whatever is pending, serve writes it outside the lock, and settle
 * waits until nothing is pending or being written. Without a thread, ask writes at once on the
 * caller's thread.
 */
#include "velmora/compositor/lock/lock_note.hpp"

#include <utility>

#include "velmora/log.hpp"

namespace velmora::compositor::lock {

LockNote::LockNote(Store store) : store_(std::move(store)) {
    auto started = Thread::spawn("lock note", [this] { serve(); });
    if (started) {
        thread_.emplace(std::move(started).value());
    } else {
        log::warn("velmora_compositor::locking", "no thread would start for the lock's note; it is written on the loop",
                  {log::Field::plain("why", started.error().text())});
    }
}

LockNote::~LockNote() {
    {
        std::lock_guard hold(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_) thread_->join();
}

void LockNote::ask(std::optional<std::uint32_t> wanted) {
    if (!thread_) {
        store_(wanted);
        return;
    }
    {
        std::lock_guard hold(lock_);
        pending_ = wanted;
    }
    changed_.notify_all();
}

void LockNote::settle() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return !pending_ && !writing_; });
}

void LockNote::serve() {
    std::unique_lock hold(lock_);
    for (;;) {
        // On ending, this returns only once nothing is pending, so a value asked for before
        // destruction is still written.
        changed_.wait(hold, [this] { return pending_ || ending_; });
        if (!pending_) return;
        const auto wanted = *std::exchange(pending_, std::nullopt);
        writing_ = true;
        hold.unlock();
        store_(wanted);
        hold.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmora::compositor::lock
