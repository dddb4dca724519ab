// One-shot reply slots between threads.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

#include "velmora/compositor/loop/reply.hpp"

namespace velmora::compositor {
namespace {

// Each block gets a fresh slot. The blocks cover a value that is sent, a replier that goes away
// without sending, and a reply dropped before anything is sent.
TEST(ReplySlots, AValueOrNothingOnceTheReplierIsGone) {
    {
        auto [replier, reply] = reply_slot<int>();
        std::move(replier).send(7);
        EXPECT_TRUE(reply.ready());
        EXPECT_EQ(reply.wait(), 7);
        EXPECT_EQ(reply.wait(), std::nullopt) << "the value is taken once";
    }
    {
        auto [replier, reply] = reply_slot<int>();
        // The replier is moved into the thread and destroyed there without sending, so wait on
        // this thread returns nullopt once it is gone instead of blocking.
        std::thread dropping([r = std::move(replier)]() mutable { auto gone = std::move(r); });
        EXPECT_EQ(reply.wait(), std::nullopt);
        dropping.join();
    }
    {
        // The reply end is dropped first, so send still has to return with no one left to take the
        // value.
        auto [replier, reply] = reply_slot<int>();
        { auto unheard = std::move(reply); }
        std::move(replier).send(1);  // nobody waits: the value goes with the slot
    }
}

}  // namespace
}  // namespace velmora::compositor
