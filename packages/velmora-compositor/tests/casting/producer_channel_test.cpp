#include "velmora/compositor/casting/producer_channel.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::casting::producer {
namespace {

bool readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

// The loop sends frames while the PipeWire thread handles earlier ones (waits on fences,
// copies pixels): a send must not wait for that.
TEST(PipeChannel, ASendDoesNotWaitForTheHandlingOfAnEarlierMessage) {
    auto made = pipe_channel<int>();
    ASSERT_TRUE(made.ok());
    auto ends = std::move(made).value();
    PipeSender<int>& sender = ends.first;
    PipeReceiver<int>& receiver = ends.second;
    ASSERT_TRUE(sender.send(1));

    std::vector<int> handled;
    std::atomic<bool> sent{false};
    std::thread loop;
    receiver.drain([&](int message) {
        handled.push_back(message);
        loop = std::thread([&sent, elsewhere = sender] {
            (void)elsewhere.send(2);
            sent = true;
        });
        EXPECT_TRUE(velmora::testing::eventually([&] { return sent.load(); }))
            << "the send waited for the handler";
    });
    loop.join();

    // The message sent meanwhile wakes the thread again and comes in the next batch.
    ASSERT_TRUE(readable(receiver.fd()));
    receiver.drain([&](int message) { handled.push_back(message); });
    EXPECT_EQ(handled, (std::vector<int>{1, 2}));
    EXPECT_FALSE(readable(receiver.fd()));
}

}  // namespace
}  // namespace velmora::compositor::casting::producer
