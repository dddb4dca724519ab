/*
 * Tests EventLoop's timers, descriptors, channels, after-dispatch work, handler errors, signal
 * handling and registration lifetime. Each insert_* call returns a Registration, and destroying
 * that Registration removes its source. Timer handlers return a TimeoutAction that says when the
 * timer fires next, and other handlers return Handled, where an error ends the run. run(after)
 * calls `after` after each iteration's dispatch until stop() is called or a handler fails. The
 * fixture creates the loop and a ten-second watchdog timer before each test.
 */
#include "velmora/compositor/loop/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = EventLoop::create();
        ASSERT_TRUE(created.ok()) << created.error().message();
        // Held in an optional because the loop can only be created in SetUp, where a failure can
        // be asserted.
        loop_.emplace(std::move(created).value());
        // A loop that never stops would hang the test run.
        watchdog_.emplace(insert(loop().insert_timer(Clock::now() + 10s, [this](Instant) {
            ADD_FAILURE() << "the loop was still running after 10 s";
            loop().stop();
            return TimeoutAction::drop();
        })));
    }

    EventLoop& loop() { return *loop_; }

    // Aborts rather than returning when insertion fails, because every caller needs a
    // Registration; the error message is recorded first.
    static Registration insert(Result<Registration, InsertError> inserted) {
        if (!inserted) {
            ADD_FAILURE() << inserted.error().message();
            std::abort();
        }
        return std::move(inserted).value();
    }

    // An empty `after` is passed to the loop as the default.
    Result<Unit, LoopError> run(std::function<void()> after = {}) { return loop().run(std::move(after)); }

    std::optional<EventLoop> loop_;
    // Declared after loop_, so the watchdog's Registration is destroyed before the loop.
    std::optional<Registration> watchdog_;
};

TEST_F(EventLoopTest, TimersFireInDeadlineOrderAndAtOnce) {
    std::vector<std::string> fired;
    const Instant start = Clock::now();
    std::vector<Registration> timers;
    // Each handler captures its name and `last` by value and captures `fired` by reference; only
    // the 60 ms timer stops the loop.
    const auto named = [&](std::string name, bool last) {
        return [&, name, last](Instant) {
            fired.push_back(name);
            if (last) loop().stop();
            return TimeoutAction::drop();
        };
    };
    // The timers are inserted out of deadline order, so the order they fire in can come only from
    // their deadlines.
    timers.push_back(insert(loop().insert_timer(start + 60ms, named("60ms", true))));
    timers.push_back(insert(loop().insert_timer(start + 20ms, named("20ms", false))));
    timers.push_back(insert(loop().insert_timer(start + 40ms, named("40ms", false))));
    timers.push_back(insert(loop().insert_timer(start, named("at once", false))));
    // Already due when the loop first waits: they fire together, by deadline.
    timers.push_back(insert(loop().insert_timer(start - 1ms, named("1ms ago", false))));
    timers.push_back(insert(loop().insert_timer(start - 3ms, named("3ms ago", false))));
    timers.push_back(insert(loop().insert_timer(start - 2ms, named("2ms ago", false))));

    ASSERT_TRUE(run().ok());
    EXPECT_EQ(fired, (std::vector<std::string>{"3ms ago", "2ms ago", "1ms ago", "at once", "20ms",
                                               "40ms", "60ms"}));
    // The run ends no earlier than the last deadline, so the 60 ms timer did not fire early.
    EXPECT_GE(Clock::now() - start, 60ms);
}

TEST_F(EventLoopTest, TimerHandlerSaysWhenItFiresNext) {
    std::vector<Instant> deadlines;
    int iterations = 0;
    const Instant start = Clock::now();
    Registration timer = insert(loop().insert_timer(start, [&](Instant deadline) {
        deadlines.push_back(deadline);
        // The first firing is at `start`, and each later firing is scheduled from the previous one
        // with after(0ms), then after(15ms), then at(deadline + 5ms); the fourth firing stops the
        // loop.
        switch (deadlines.size()) {
            case 1: return TimeoutAction::after(0ms);   // at once, but in the next iteration
            case 2: return TimeoutAction::after(15ms);
            case 3: return TimeoutAction::at(deadline + 5ms);
            default: loop().stop(); return TimeoutAction::drop();
        }
    }));
    ASSERT_TRUE(run([&] { ++iterations; }).ok());
    ASSERT_EQ(deadlines.size(), 4u);
    EXPECT_EQ(deadlines[0], start);
    // after() counts from when the handler ran, so the gap is at least 15 ms rather than exactly
    // 15 ms.
    EXPECT_GE(deadlines[2] - deadlines[1], 15ms);
    // at() sets an absolute deadline, and the handler receives it, so the gap is exactly 5 ms.
    EXPECT_EQ(deadlines[3] - deadlines[2], 5ms);
    EXPECT_GE(iterations, 4);  // each firing in an iteration of its own
}

TEST_F(EventLoopTest, DroppedTimerNeverFires) {
    bool fired = false;
    // Held in an optional so that the timer due at once can destroy this Registration before its 5
    // ms deadline.
    auto early = std::make_optional(insert(loop().insert_timer(Clock::now() + 5ms, [&](Instant) {
        fired = true;
        return TimeoutAction::drop();
    })));
    Registration taker = insert(loop().insert_timer(Clock::now(), [&](Instant) {
        early.reset();
        return TimeoutAction::drop();
    }));
    // Ends the run at 30 ms, long after the dropped timer would have fired.
    Registration end = insert(loop().insert_timer(Clock::now() + 30ms, [&](Instant) {
        loop().stop();
        return TimeoutAction::drop();
    }));
    ASSERT_TRUE(run().ok());
    EXPECT_FALSE(fired);
}

// A non-blocking, close-on-exec pipe whose two ends are closed by the destructor.
struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        // EXPECT rather than ASSERT, because a constructor cannot return early on failure.
        EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close(read_end);
        close(write_end);
    }
};

TEST_F(EventLoopTest, DescriptorIsLevelTriggeredUntilDrainedAndRemovedWithItsRegistration) {
    Pipe pipe;
    int calls = 0;
    std::optional<Registration> readable = insert(loop().insert_fd(pipe.read_end, [&](Readiness ready) {
        EXPECT_TRUE(ready.readable);
        // On the third report the byte is read and another is written, then the source is removed
        // from inside its own handler.
        if (++calls == 3) {
            char byte;
            EXPECT_EQ(read(pipe.read_end, &byte, 1), 1);
            // Readable again, but the source is going: nothing may call it any more.
            EXPECT_EQ(write(pipe.write_end, "y", 1), 1);
            readable.reset();
        }
        return Unit{};
    }));
    // Ends the run a while after the source went, to show that nothing calls it any more.
    Registration end = insert(loop().insert_timer(Clock::now() + 30ms, [&](Instant) {
        // Keeps rescheduling itself every 30 ms until the descriptor's source is gone, then stops
        // the run 30 ms after that.
        if (readable) return TimeoutAction::after(30ms);
        loop().stop();
        return TimeoutAction::drop();
    }));
    ASSERT_EQ(write(pipe.write_end, "x", 1), 1);
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(calls, 3);  // unread, it was reported in every iteration
}

TEST_F(EventLoopTest, ChannelDeliversEverySendersMessagesThenTellsItClosed) {
    constexpr int senders = 4;
    constexpr int per_sender = 2000;
    // Each message is a pair of the sender's id and its running number.
    auto [sender, receiver] = channel<std::pair<int, int>>();

    std::map<int, std::vector<int>> received;
    int closed = 0;
    bool message_after_closed = false;
    Registration source = insert(loop().insert_channel<std::pair<int, int>>(
        std::move(receiver), [&](ChannelEvent<std::pair<int, int>> event) -> Handled {
            // Alternative 0 of the event is a message; the other alternative is the channel
            // closing, which has to come exactly once and after every message.
            if (auto* message = std::get_if<0>(&event)) {
                if (closed) message_after_closed = true;
                received[message->first].push_back(message->second);
            } else {
                ++closed;
                loop().stop();
            }
            return Unit{};
        }));

    std::vector<std::thread> threads;
    for (int id = 0; id < senders; ++id) {
        // Each thread sends through its own copy of the sender.
        threads.emplace_back([id, mine = sender] {
            for (int n = 0; n < per_sender; ++n) EXPECT_TRUE(mine.send({id, n}));
        });
    }
    { auto dropped = std::move(sender); }  // the threads hold the only senders now

    ASSERT_TRUE(run().ok());
    // The threads are joined after the run, which can end only once the last sender is gone, that
    // is, once every thread has sent all its messages.
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(message_after_closed);
    ASSERT_EQ(received.size(), static_cast<size_t>(senders));
    for (const auto& [id, numbers] : received) {
        ASSERT_EQ(numbers.size(), static_cast<size_t>(per_sender)) << id;
        for (int n = 0; n < per_sender; ++n) ASSERT_EQ(numbers[n], n) << id;  // in order
    }
}

TEST_F(EventLoopTest, SendingAfterTheReceivingSideIsGoneFails) {
    auto [sender, receiver] = channel<int>();
    // A send made before the channel is inserted into the loop still succeeds.
    EXPECT_TRUE(sender.send(1));
    {
        // The Registration lives only for this block, so the receiving side is gone when the block
        // ends.
        Registration source = insert(loop().insert_channel<int>(
            std::move(receiver), [](ChannelEvent<int>) -> Handled { return Unit{}; }));
    }
    EXPECT_FALSE(sender.send(2));
}

TEST_F(EventLoopTest, AfterDispatchWorkFollowsEveryDispatch) {
    std::string trace;
    int firings = 0;
    auto [message_sender, receiver] = channel<char>();
    // A const copy that the timer handler sends through.
    const Sender<char> sender = message_sender;
    Registration source = insert(loop().insert_channel<char>(
        std::move(receiver), [&](ChannelEvent<char> event) -> Handled {
            if (auto* c = std::get_if<0>(&event)) trace += *c;
            return Unit{};
        }));
    Registration timer = insert(loop().insert_timer(Clock::now(), [&](Instant) {
        trace += 't';
        // Each firing is followed by 'a'; the third firing sends 'm' and drops the timer, so the
        // next iteration has only the message, and "ma" ends the run, giving "tatatama".
        if (++firings == 3) {
            // Only a channel message in this iteration: the work still follows.
            sender.send('m');
            return TimeoutAction::drop();
        }
        // after(0ms) fires the timer again in the next iteration, not in this one.
        return TimeoutAction::after(0ms);
    }));
    ASSERT_TRUE(run([&] {
                    trace += 'a';
                    if (trace.ends_with("ma")) loop().stop();
                }).ok());
    EXPECT_EQ(trace, "tatatama");
}

TEST_F(EventLoopTest, HandlerErrorEndsTheLoopBeforeTheWork) {
    bool worked = false;
    Registration timer = insert(loop().insert_timer(Clock::now(), [](Instant) {
        return TimeoutAction::drop();
    }));
    Pipe pipe;
    Registration failing = insert(loop().insert_fd(pipe.read_end, [](Readiness) -> Handled {
        return fail(std::string("accept failed: Too many open files (os error 24)"));
    }));
    // Fires in the first iteration and makes the pipe readable, so the failing descriptor handler
    // runs in the second.
    Registration first = insert(loop().insert_timer(Clock::now(), [&](Instant) {
        EXPECT_EQ(write(pipe.write_end, "x", 1), 1);
        return TimeoutAction::drop();
    }));
    int works = 0;
    const auto ended = run([&] {
        if (++works > 1) worked = true;  // the first iteration ran only the timers
    });
    ASSERT_FALSE(ended.ok());
    // The handler's error comes back as Kind::Other, with the loop's prefix in front of the
    // handler's text.
    EXPECT_EQ(ended.error().kind(), LoopError::Kind::Other);
    EXPECT_EQ(ended.error().message(),
              "other error during loop operation: accept failed: Too many open files (os error 24)");
    EXPECT_FALSE(worked);
}

TEST_F(EventLoopTest, InsertingABadDescriptorIsAnInsertError) {
    // Inserting -1 fails at insertion, and the OS error text appears in the message.
    const auto inserted = loop().insert_fd(-1, [](Readiness) -> Handled { return Unit{}; });
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.error().message(),
              "error inserting event source: underlying IO error: Bad file descriptor (os error 9)");
}

TEST_F(EventLoopTest, SignalWhileWaitingDoesNotEndTheLoop) {
    // sa_flags are left zero, so the signal interrupts the loop's wait instead of the wait being
    // restarted.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    auto [sender, receiver] = channel<int>();
    Registration source = insert(loop().insert_channel<int>(
        std::move(receiver), [&](ChannelEvent<int>) -> Handled {
            loop().stop();
            return Unit{};
        }));
    // The thread that runs the loop, to which the signals are sent.
    const pthread_t waiter = pthread_self();
    // Sends five signals 5 ms apart while the loop waits, then one message, whose handler stops
    // the loop.
    std::thread poker([waiter, sender = sender] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(5ms);
            pthread_kill(waiter, SIGUSR1);
        }
        sender.send(1);
    });
    const auto ended = run();
    poker.join();
    // Restores the previous SIGUSR1 handler, so later tests see the handler they had before.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(ended.ok()) << ended.error().message();
}

// Destroys the loop while a descriptor registration and a timer registration are still alive; both
// are destroyed afterwards, at the end of the test.
TEST(EventLoop, RegistrationMayOutliveItsLoop) {
    auto created = EventLoop::create();
    ASSERT_TRUE(created.ok());
    std::optional<EventLoop> loop(std::move(created).value());
    Pipe pipe;
    auto fd = loop->insert_fd(pipe.read_end, [](Readiness) -> Handled { return Unit{}; });
    auto timer = loop->insert_timer(Clock::now(), [](Instant) { return TimeoutAction::drop(); });
    ASSERT_TRUE(fd.ok() && timer.ok());
    loop.reset();
    // Destroying the registrations now touches nothing of the gone loop (ASan would tell).
}

}  // namespace
}  // namespace velmora::compositor
