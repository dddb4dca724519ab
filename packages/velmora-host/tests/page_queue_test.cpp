#include "velmora/host/page_queue.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

using namespace std::chrono_literals;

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
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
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
    std::vector<std::string> lines;
    {
        PageQueue queue(
            [&](std::string_view line) {
                std::lock_guard hold(lock);
                lines.emplace_back(line);
                return true;
            },
            {}, 1000);
        for (int k = 0; k < 50; ++k) {
            queue.wait_for_room();
            EXPECT_TRUE(queue.post(std::string(100, static_cast<char>('0' + k % 10))));
        }
        // Drained: every line was written.
        ASSERT_TRUE(queue.drain());
        std::lock_guard hold(lock);
        EXPECT_EQ(lines.size(), 50u);
    }
    for (int k = 0; k < 50; ++k) EXPECT_EQ(lines[k][0], static_cast<char>('0' + k % 10));
}

// A write that fails (the page hung up) drops the page: the rest is thrown away, the page is
// cut off once, and whoever drains learns it.
TEST(PageQueue, AFailedWriteDropsThePageOnce) {
    std::atomic<int> writes{0};
    std::atomic<int> dropped{0};
    PageQueue queue([&](std::string_view) { return ++writes > 1 ? false : true; }, [&] { ++dropped; }, 1000);
    for (int k = 0; k < 5; ++k) queue.post("line\n");
    EXPECT_FALSE(queue.drain());
    EXPECT_EQ(dropped, 1);
    EXPECT_LE(writes, 5);
    EXPECT_FALSE(queue.post("more\n"));
}

}  // namespace
}  // namespace velmora::host
