#pragma once
// The lock's note written off the event loop: one thread of its own takes the latest thing the
// lock wants said (the desk locked with so many refusals, or open) and puts it on disk, so a slow
// or stuck file system holds the note, never the loop. Requests land in order: only the latest
// is written once the earlier ones are done, so a removal asked after a write ends with no note.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "velmora/thread.hpp"

namespace velmora::compositor::lock {

class LockNote {
public:
    // What to put on disk: the refusals while locked, none once open. Runs on the note's
    // thread, one call at a time.
    using Store = std::function<void(std::optional<std::uint32_t> locked)>;

    explicit LockNote(Store store);
    LockNote(const LockNote&) = delete;
    LockNote& operator=(const LockNote&) = delete;
    // Writes what is still asked for, then ends the thread.
    ~LockNote();

    // Both return at once; without a thread the store runs here.
    void locked(std::uint32_t failures) { ask(failures); }
    void opened() { ask(std::nullopt); }

    // Blocks until every request so far is on disk; for tests and the end.
    void settle();

private:
    void ask(std::optional<std::uint32_t> wanted);
    void serve();

    Store store_;
    std::mutex lock_;
    std::condition_variable changed_;
    // The latest request not yet taken by the thread.
    std::optional<std::optional<std::uint32_t>> pending_;
    bool writing_ = false;
    bool ending_ = false;
    std::optional<Thread> thread_;
};

}  // namespace velmora::compositor::lock
