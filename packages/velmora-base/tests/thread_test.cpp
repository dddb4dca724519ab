#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <stdexcept>

#include "velmora/invariant.hpp"
#include "velmora/thread.hpp"

namespace velmora {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(RunGuarded, ABrokenInvariantEndsTheBodyWithOneLine) {
    CaptureStderr();
    bool after = false;
    const bool ended = run_guarded("watcher", [&] {
        invariant_broken("never poisoned");
        after = true;
    });
    const bool finished = run_guarded("quiet", [] {});
    const bool thrown = run_guarded("reader", [] { throw std::runtime_error("the page is open"); });
    const std::string err = GetCapturedStderr();

    EXPECT_FALSE(ended);
    EXPECT_FALSE(after);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thrown);
    // Any other error escaping a body counts as a broken invariant too.
    EXPECT_EQ(err,
              "thread 'watcher' panicked: never poisoned\n"
              "thread 'reader' panicked: the page is open\n");
}

TEST(Thread, ABrokenInvariantEndsOnlyItsThread) {
    std::promise<void> go_on;
    auto go = go_on.get_future();
    int counted = 0;

    CaptureStderr();
    auto survivor = Thread::spawn("counter", [&] {
        go.wait();
        counted = 42;
    });
    ASSERT_TRUE(survivor.ok());
    {
        auto breaker = Thread::spawn("clock", [] { check(false, "the clock is after 1970"); });
        ASSERT_TRUE(breaker.ok());
    }  // joined here: it has ended, the process and the other thread have not
    go_on.set_value();
    survivor->join();
    EXPECT_EQ(GetCapturedStderr(), "thread 'clock' panicked: the clock is after 1970\n");
    EXPECT_EQ(counted, 42);
}

TEST(Thread, DetachedThreadRunsOnItsOwn) {
    std::promise<void> ended;
    auto done = ended.get_future();
    // Released when the thread's body is destroyed, after the panic line is written.
    std::shared_ptr<void> on_end(nullptr, [&](void*) { ended.set_value(); });

    CaptureStderr();
    auto started = Thread::spawn_detached("tray", [on_end] { invariant_broken("a record is plain data"); });
    on_end.reset();
    ASSERT_TRUE(started.ok());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(GetCapturedStderr(), "thread 'tray' panicked: a record is plain data\n");
}

TEST(Thread, MovingJoinsTheThreadItReplaces) {
    std::atomic<int> ran = 0;
    auto first = Thread::spawn("first", [&] { ++ran; });
    auto second = Thread::spawn("second", [&] { ++ran; });
    ASSERT_TRUE(first.ok() && second.ok());
    Thread kept = std::move(*first);
    kept = std::move(*second);
    EXPECT_GE(ran.load(), 1);
    kept.join();
    EXPECT_EQ(ran.load(), 2);
}

TEST(MainGuarded, ReturnsTheBodysStatusOr101AfterABreach) {
    EXPECT_EQ(main_guarded("velmora-test", [] { return 7; }), 7);

    CaptureStderr();
    const int status = main_guarded("velmora-test", []() -> int { invariant_broken("never poisoned"); });
    EXPECT_EQ(status, 101);
    EXPECT_EQ(GetCapturedStderr(), "thread 'velmora-test' panicked: never poisoned\n");
}

}  // namespace
}  // namespace velmora
