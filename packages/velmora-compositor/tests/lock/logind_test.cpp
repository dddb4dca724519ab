/*
 * Tests that logind's signals reach the compositor's lock and sleep inhibitor through a channel
 * into the event loop, against a fake logind on a private system bus. The fake is driven by lines
 * said to it and answers with lines that the test reads back. LogindDesk points
 * DBUS_SYSTEM_BUS_ADDRESS at the private bus before it starts listening, so the listeners connect
 * there. Each test runs the loop until a condition holds, then checks the log capture and the
 * fake's lines. The fake has to print "ready" before a desk is built on its bus.
 */
#include "velmora/compositor/lock/logind.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "lock/fake_logind.hpp"
#include "velmora/compositor/lock/sleep_inhibitor.hpp"
#include "velmora/log.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;

// A verifier whose verdict is true for any passphrase, so these tests need no PAM service.
class Opens : public lock::Verifier {
public:
    lock::Verdict opens_the_desk(std::string_view) const override { return true; }
};

// Every captured line, for a failure's message.
std::string lines(const log::Capture& capture) {
    std::string out;
    for (const auto& event : capture.events()) {
        out += event.target + ": " + event.message;
        // Each field is appended as " name=value", so a failure message shows every field of every
        // event.
        for (const auto& field : event.fields) out += " " + field.name + "=" + field.value;
        out += "\n";
    }
    return out;
}

// Counts only events whose message is exactly `message`; a longer message that contains it is not
// counted.
std::size_t count(const log::Capture& capture, std::string_view message) {
    std::size_t n = 0;
    for (const auto& event : capture.events()) n += event.message == message ? 1 : 0;
    return n;
}

// The event loop of a compositor with only its lock, its sleep inhibitor and the logind
// listeners, on the system bus at `address`.
class LogindDesk {
public:
    // The variable is set, overwriting any value, before logind::listen runs, so the listeners'
    // connection goes to the bus at `address`.
    explicit LogindDesk(const std::string& address) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // The listeners send through `to_loop`, and each message reaches the loop as a channel
        // event, where it is handled alongside the lock and the inhibitor.
        auto [to_loop, from_listeners] = channel<logind::Logind>();
        auto inserted = loop.insert_channel<logind::Logind>(std::move(from_listeners), [this](ChannelEvent<logind::Logind> event) -> Handled {
            // Events that are not a logind message, such as the channel closing, are ignored, but
            // they are still reported as handled.
            if (auto* message = std::get_if<logind::Logind>(&event)) heard_from_logind(std::move(*message), lock, inhibitor);
            return Unit{};
        });
        if (!inserted) throw std::runtime_error("no channel");
        // The Registration is kept in a member because destroying it removes the channel source
        // from the loop.
        source.emplace(std::move(inserted).value());
        logind::listen([to_loop = std::move(to_loop)](logind::Logind message) { to_loop.send(std::move(message)); });
    }

    // Runs the loop until `done` holds, at most `limit`.
    template <class F>
    bool run_until(F done, std::chrono::milliseconds limit = velmora::testing::patience) {
        // Set by the limit timer, so the result can tell a timeout apart from `done` becoming
        // true.
        bool late = false;
        auto timer = loop.insert_timer(std::chrono::steady_clock::now() + limit, [&](Instant) {
            late = true;
            loop.stop();
            return TimeoutAction::drop();
        });
        // Conditions met outside a handler are seen at the loop's next wake; this one comes soon.
        auto tick = loop.insert_timer(std::chrono::steady_clock::now(), [](Instant) { return TimeoutAction::after(5ms); });
        // If `done` already holds, the loop is not run at all; otherwise the after-dispatch work
        // stops the loop once `done` holds.
        if (!done()) {
            auto ran = loop.run([&] {
                if (done()) loop.stop();
            });
            // A loop error ends the wait as a failure, whatever `done` says.
            if (!ran) return false;
        }
        // The result is true if the loop stopped because of `done`, or if the limit was reached
        // but `done` holds by then; both timers are removed when their Registrations go at return.
        return !late || done();
    }

    // Declared before `inhibitor`, which is built from it, so the loop exists first and is
    // destroyed last.
    EventLoop loop = std::move(EventLoop::create()).value();
    lock::Lock lock{std::make_shared<Opens>(), [](lock::Verdict) {}, lock::Effects{}, lock::monotonic(), std::nullopt};
    SleepInhibitor inhibitor{loop};
    // Optional because the Registration exists only once the constructor body has inserted the
    // channel.
    std::optional<Registration> source;
};

// A private system bus with the fake logind on it, and the log of the test.
class WithLogind : public ::testing::Test {
protected:
    // Waits for the fake's first line, so every test starts only after the fake logind is on the
    // bus.
    void SetUp() override { ASSERT_EQ(logind.line(), "ready"); }

    // Declared before `logind`, whose constructor reads bus.address().
    dbus::testing::PrivateBus bus{"system"};
    testing::FakeLogind logind{bus.address()};
    log::Capture capture;
};

TEST_F(WithLogind, SleepLocksTheDeskAndTheInhibitorGoesASecondLaterThenAWakeTakesANewOne) {
    LogindDesk desk(bus.address());
    // The fake reports each inhibit request it receives with a running number, followed by what is
    // inhibited, who asks, why, and the mode.
    EXPECT_EQ(logind.line_starting("inhibit"), "inhibit 1 sleep|Velmora|Locks the desktop before the machine sleeps|delay");
    // holding() turns true only once the inhibit reply has come back through the loop, so the loop
    // has to run for it.
    ASSERT_TRUE(desk.run_until([&] { return desk.inhibitor.holding(); })) << lines(capture);

    logind.say("sleep");
    ASSERT_TRUE(desk.run_until([&] { return desk.lock.the_desk_is_locked(); })) << lines(capture);
    const auto locked = std::chrono::steady_clock::now();
    EXPECT_EQ(count(capture, "the machine is going to sleep, so this desktop locks"), 1u);
    // holding() is already false as soon as the desk is locked, while the log line and the fake's
    // release come about a second later, as the next checks measure.
    EXPECT_FALSE(desk.inhibitor.holding());
    ASSERT_TRUE(desk.run_until([&] { return count(capture, "this desktop is locked; the machine can sleep") == 1; })) << lines(capture);
    const auto released_after = std::chrono::steady_clock::now() - locked;
    // The release is expected between 900 ms and one second plus the test's allowance for
    // promptness after the lock.
    EXPECT_GE(released_after, 900ms);
    EXPECT_LT(released_after, 1s + velmora::testing::at_once);
    EXPECT_TRUE(logind.line_starting("released 1"));

    logind.say("wake");
    // A wake makes the inhibitor ask for a new lock, which the fake numbers 2.
    EXPECT_EQ(logind.line_starting("inhibit"), "inhibit 2 sleep|Velmora|Locks the desktop before the machine sleeps|delay");
    ASSERT_TRUE(desk.run_until([&] { return desk.inhibitor.holding(); })) << lines(capture);

    // Asleep again while locked: no second lock line, and the inhibitor still goes a second later.
    logind.say("sleep");
    ASSERT_TRUE(desk.run_until([&] { return !desk.inhibitor.holding(); })) << lines(capture);
    ASSERT_TRUE(desk.run_until([&] { return count(capture, "this desktop is locked; the machine can sleep") == 2; })) << lines(capture);
    EXPECT_TRUE(logind.line_starting("released 2"));
    // The lock line is still counted once, because the desk was already locked when the second
    // sleep came.
    EXPECT_EQ(count(capture, "the machine is going to sleep, so this desktop locks"), 1u);
}

TEST_F(WithLogind, TheSessionsLockSignalLocksTheDesk) {
    LogindDesk desk(bus.address());
    ASSERT_TRUE(desk.run_until([&] { return desk.inhibitor.holding(); })) << lines(capture);
    logind.say("lock");
    ASSERT_TRUE(desk.run_until([&] { return desk.lock.the_desk_is_locked(); })) << lines(capture);
    EXPECT_EQ(count(capture, "logind asked for this desktop to be locked"), 1u);
}

// Tests three cases: no bus at all, a bus with no logind on it, and a logind with no session whose
// bus then closes.
TEST(Logind, WhatCannotBeHeardIsWarnedAboutAndTheDesktopRunsOn) {
    const std::string sleep_warning = "this desktop does not hear logind, so it does not lock before the machine sleeps";
    const std::string session_warning =
        "this desktop does not hear its logind session, so `loginctl lock-session` does not lock it";
    {
        log::Capture capture;
        // With no bus to reach, only the sleep warning is expected; the session warning is never
        // logged.
        LogindDesk desk("unix:path=/nonexistent/velmora-bus");
        ASSERT_TRUE(desk.run_until([&] { return count(capture, sleep_warning) == 1; })) << lines(capture);
        EXPECT_EQ(count(capture, session_warning), 0u);
    }
    {
        dbus::testing::PrivateBus bus("system");
        log::Capture capture;
        LogindDesk desk(bus.address());
        // On a bus that has no logind, both warnings are logged, once each.
        ASSERT_TRUE(desk.run_until([&] { return count(capture, sleep_warning) == 1; })) << lines(capture);
        EXPECT_EQ(count(capture, session_warning), 1u);
    }
    {
        dbus::testing::PrivateBus bus("system");
        testing::FakeLogind logind(bus.address());
        ASSERT_EQ(logind.line(), "ready");
        // Asks the fake to serve no session; it acknowledges with "done session-less" before the
        // desk is built.
        logind.say("session-less");
        ASSERT_EQ(logind.line(), "done session-less");
        log::Capture capture;
        LogindDesk desk(bus.address());
        // The inhibitor is still taken, so sleep is heard even without a session.
        ASSERT_TRUE(desk.run_until([&] { return desk.inhibitor.holding(); })) << "sleep is heard all the same";
        EXPECT_EQ(count(capture, session_warning), 1u);
        // Stopping the bus after the inhibitor was taken should give the sleep warning a reason in
        // its first field.
        bus.stop();
        ASSERT_TRUE(desk.run_until([&] { return count(capture, sleep_warning) == 1; })) << lines(capture);
        for (const auto& event : capture.events()) {
            if (event.message == sleep_warning) {
                EXPECT_EQ(event.fields.at(0).value, "the system bus closed");
            }
        }
    }
}

}  // namespace
}  // namespace velmora::compositor
