#include "velmora/host/page_queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/promptness.hpp"

namespace velmora::host {
namespace {


TEST(PageQueue, AStuckPageNeverHoldsTheSenderAndIsDroppedWhenFarBehind) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The writer's thread may outlive the test.
    auto written = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> dropped{0};
    {
        PageQueue queue(
            [written, released](std::string_view) {
                released.wait();  // a page that reads nothing
                ++*written;
                return true;
            },
            [&] { ++dropped; }, 100);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(queue.post(std::string(60, 'a')));  // taken by the writer, which is stuck
        bool taken = true;
        for (int k = 0; k < 3; ++k) taken = queue.post(std::string(40, 'b')) && taken;
        EXPECT_LT(std::chrono::steady_clock::now() - start, velmora::testing::at_once);
        EXPECT_FALSE(taken);
        EXPECT_EQ(dropped, 1);
        // The page is gone: nothing waits, nothing more is taken, and it is cut off once.
        queue.wait_for_room();
        EXPECT_FALSE(queue.drain());
        EXPECT_FALSE(queue.post("c"));
        queue.drop();
        EXPECT_EQ(dropped, 1);
        release.set_value();
    }
    EXPECT_LE(written->load(), 1);
}

TEST(PageQueue, LinesGoOutInOrderAndRoomComesBack) {
    std::mutex lock;
    std::string written;
    {
        PageQueue queue(
            [&](std::string_view lines) {
                std::lock_guard hold(lock);
                written += lines;
                return true;
            },
            {}, 1000);
        for (int k = 0; k < 50; ++k) {
            queue.wait_for_room();
            EXPECT_TRUE(queue.post(std::string(99, static_cast<char>('0' + k % 10)) + "\n"));
        }
        // Drained: every line was written.
        ASSERT_TRUE(queue.drain());
    }
    std::string expected;
    for (int k = 0; k < 50; ++k) expected += std::string(99, static_cast<char>('0' + k % 10)) + "\n";
    EXPECT_EQ(written, expected);
}

// Lines that wait behind a write go out together, up to the batch's size; a longer line alone.
TEST(PageQueue, WaitingLinesGoOutInOneWriteOfBoundedSize) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::mutex lock;
    std::vector<std::size_t> writes;
    {
        PageQueue queue(
            [&, released](std::string_view lines) {
                released.wait();
                std::lock_guard hold(lock);
                writes.push_back(lines.size());
                return true;
            },
            {}, 4 * page_write_batch);
        const std::string line(1000, 'a');
        EXPECT_TRUE(queue.post(line));  // the writer holds it until released
        const std::size_t fit = page_write_batch / line.size();
        for (std::size_t k = 0; k < fit + 1; ++k) EXPECT_TRUE(queue.post(line));
        EXPECT_TRUE(queue.post(std::string(page_write_batch + 1, 'b')));
        release.set_value();
        ASSERT_TRUE(queue.drain());
    }
    std::lock_guard hold(lock);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_LE(*std::max_element(writes.begin(), writes.end() - 1), page_write_batch);
    EXPECT_EQ(writes.back(), page_write_batch + 1) << "a longer line goes alone";
    EXPECT_LE(writes.size(), 4u) << "the waiting lines went out together";
}

// A write that fails (the page hung up) drops the page: the rest is thrown away, the page is
// cut off once, and whoever drains learns it.
TEST(PageQueue, AFailedWriteDropsThePageOnce) {
    std::atomic<int> writes{0};
    std::atomic<int> dropped{0};
    PageQueue queue([&](std::string_view) { return ++writes > 1 ? false : true; }, [&] { ++dropped; }, 1000);
    queue.post("line\n");
    ASSERT_TRUE(queue.drain());
    for (int k = 0; k < 4; ++k) queue.post("line\n");
    EXPECT_FALSE(queue.drain());
    EXPECT_EQ(dropped, 1);
    EXPECT_LE(writes, 5);
    EXPECT_FALSE(queue.post("more\n"));
}

}  // namespace
}  // namespace velmora::host
