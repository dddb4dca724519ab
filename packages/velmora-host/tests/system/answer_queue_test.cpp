/*
 * Tests AnswerQueue, which hands posted lines to a writer callback on a thread of its own and
 * calls a drop callback when the writer falls too far behind. The constructor takes the writer,
 * the drop callback and a number: 100 in the first test, 1000 in the second. The first test shows
 * that post never waits for a writer that is stuck. It also shows that once the queued text runs
 * past the number, the page is dropped and wait_for_room stops waiting. The second test shows that
 * lines go out in the order they were posted.
 */
#include "velmora/host/system/answer_queue.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

using namespace std::chrono_literals;

// The first 60-character line is taken by the writer, which then blocks. The three 40-character
// posts queue 120 characters, which is past the 100 given, so the drop callback must already have
// run by the time the posts return.
TEST(AnswerQueue, AStuckPageNeverHoldsTheSenderAndIsDroppedWhenFarBehind) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The writer's thread may outlive the test.
    auto written = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> dropped{false};
    {
        AnswerQueue queue(
            [written, released](std::string_view) {
                released.wait();  // a page that reads nothing
                ++*written;
                return true;
            },
            [&] { dropped = true; }, 100);
        const auto start = std::chrono::steady_clock::now();
        queue.post(std::string(60, 'a'));  // taken by the writer, which is stuck
        for (int k = 0; k < 3; ++k) queue.post(std::string(40, 'b'));
        // The posts must not wait for the blocked writer; a second is far more than queuing should
        // take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_TRUE(dropped);
        // A dropped page has no room to wait for, so this returns at once even though the writer
        // is still blocked.
        queue.wait_for_room();  // the page is gone: no waiting
        // Releasing the writer only after the queue is destroyed would leave its thread blocked
        // forever.
        release.set_value();
    }
    // Only the line the writer already held can be counted, once it is released; the queued lines
    // went with the drop.
    EXPECT_LE(written->load(), 1);
}

TEST(AnswerQueue, LinesGoOutInOrderAndRoomComesBack) {
    std::mutex lock;
    std::vector<std::string> lines;
    std::promise<void> all;
    {
        AnswerQueue queue(
            [&](std::string_view line) {
                std::lock_guard hold(lock);
                lines.emplace_back(line);
                if (lines.size() == 50) all.set_value();
                return true;
            },
            {}, 1000);
        // Waiting for room before each 100-character post keeps the queue under the 1000 given, so
        // nothing is dropped and all 50 lines arrive.
        for (int k = 0; k < 50; ++k) {
            queue.wait_for_room();
            queue.post(std::string(100, static_cast<char>('0' + k % 10)));
        }
        ASSERT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
    }
    for (int k = 0; k < 50; ++k) EXPECT_EQ(lines[k][0], static_cast<char>('0' + k % 10));
}

}  // namespace
}  // namespace velmora::host
