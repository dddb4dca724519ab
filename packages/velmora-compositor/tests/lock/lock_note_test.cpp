/*
 * Tests LockNote, which stores the lock state through a writer function without making its callers
 * wait on it. StuckDisk stands in for that writer and holds each store until free() is called. The
 * test shows that requests made while the disk is stuck still return. It shows that those requests
 * collapse into at most one more write, that the last request lands last, and that destroying the
 * note writes what is still asked for.
 */
#include "velmora/compositor/lock/lock_note.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::lock {
namespace {

using Stored = std::optional<std::uint32_t>;

// A file system that holds every write until the test lets it go.
class StuckDisk {
public:
    // Counts and signals the entry before waiting, so entered() can see a write begin while it is
    // still held.
    void store(Stored locked) {
        std::unique_lock hold(lock_);
        entered_ += 1;
        changed_.notify_all();
        changed_.wait(hold, [this] { return free_; });
        stored_.push_back(locked);
    }
    bool entered() {
        std::unique_lock hold(lock_);
        // True once a write has begun, waiting at most the shared patience.
        return changed_.wait_for(hold, velmora::testing::patience, [this] { return entered_ > 0; });
    }
    void free() {
        std::lock_guard hold(lock_);
        free_ = true;
        changed_.notify_all();
    }
    std::vector<Stored> stored() {
        std::lock_guard hold(lock_);
        return stored_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool free_ = false;
    std::vector<Stored> stored_;
};

TEST(LockNote, AStuckDiskHoldsNoCallerAndTheLastRequestLandsAfterTheOthers) {
    StuckDisk disk;
    {
        LockNote note([&](Stored locked) { disk.store(locked); });
        // locked(n) asks for n to be stored; opened() asks for the empty optional.
        note.locked(1);
        ASSERT_TRUE(disk.entered());
        // The disk holds the first write; every later request returns all the same, while it
        // still holds it.
        auto requests = std::async(std::launch::async, [&note] {
            // Runs on another thread so that a request blocked on the disk shows up as a timeout
            // in the test instead of a hang.
            for (std::uint32_t i = 2; i < 200; ++i) {
                note.opened();
                note.locked(i);
            }
            note.opened();
        });
        EXPECT_EQ(requests.wait_for(velmora::testing::patience), std::future_status::ready)
            << "a request waited on the stuck disk";
        disk.free();
        requests.wait();
        // settle waits until every request made so far has been written.
        note.settle();
        const auto stored = disk.stored();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.front(), Stored(1));
        EXPECT_EQ(stored.back(), Stored()) << "the removal asked last lands last";
        // The held first write plus at most one write of the latest request.
        EXPECT_LE(stored.size(), 2u) << "requests made while the disk was stuck are written once";

        note.locked(7);
        note.settle();
        EXPECT_EQ(disk.stored().back(), Stored(7));
        note.opened();
        // Not settled here; the note's destructor at the end of this scope writes the 8.
        note.locked(8);
    }
    // The end writes what is still asked for.
    EXPECT_EQ(disk.stored().back(), Stored(8));
}

}  // namespace
}  // namespace velmora::compositor::lock
