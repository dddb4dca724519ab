/*
 * Tests Blanking, the idle clock that warns, darkens the screens, states the connectors and locks
 * on its own clock. IdleDesk plays the loop's timer: `next` holds the delay Blanking last asked
 * for, and run_until jumps the clock by that delay and calls came_round. Each effect writes a line
 * starting with the whole seconds since start. Tests then compare the lines with the timeline
 * expected from the blank, warn and lock seconds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/lock/blanking.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The idle clock on a clock of the test's own, driven the way the loop's timer drives it: each
// round comes at the time the last one asked for. What it did is written down with the time.
class IdleDesk {
public:
    explicit IdleDesk(config::IdleConfig idle) {
        blanking.start(idle);
        // Asks for a first check only when the clock is counting. Otherwise `next` stays empty and
        // run_until only moves the time.
        if (blanking.idle()) next = blanking.next_check();
    }

    // Runs the timer until `until` seconds from the start.
    void run_until(std::chrono::seconds until) {
        // Runs every round whose time falls at or before the target; came_round gives the next
        // delay, or nothing to stop the rounds.
        while (next && now + *next <= start + until) {
            now += *next;
            next = blanking.came_round();
        }
        // The clock ends exactly at `until` even between rounds, so presence or holds the test
        // adds next happen at that second.
        now = start + until;
    }
    std::int64_t at() const { return std::chrono::duration_cast<std::chrono::seconds>(now - start).count(); }

    const lock::Instant start = lock::Instant() + 100s;
    lock::Instant now = start;
    std::optional<std::chrono::nanoseconds> next;
    std::vector<std::string> did;
    std::vector<wl_resource*> windows;
    Blanking blanking{[this] { return now; },
                      BlankingEffects{
                          .shut_the_desk = [this](std::string_view why) { did.push_back(std::to_string(at()) + " lock: " + std::string(why)); },
                          .tell_idle = [this](bool dark) { did.push_back(std::to_string(at()) + (dark ? " idle" : " not idle")); },
                          .warn =
                              [this](std::optional<lock::Instant> blanks_at) {
                                  // A warning with no blanking time is not written down.
                                  if (!blanks_at) return;
                                  // Milliseconds until the blanking; with blank 600 and warn 60
                                  // the warning comes at 540 and reads 60000.
                                  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*blanks_at - now);
                                  did.push_back(std::to_string(at()) + " warn " + std::to_string(ms.count()));
                              },
                          .state_the_connectors = [this] { did.push_back(std::to_string(at()) + " connectors"); },
                          .window_surfaces = [this] { return windows; },
                          .connectors = [] { return std::size_t{2}; }}};
};

// Arguments in order: blank, warn and lock seconds, each optional.
config::IdleConfig idle(std::optional<std::uint64_t> blank, std::optional<std::uint64_t> warn,
                        std::optional<std::uint64_t> lock) {
    return config::IdleConfig{blank, warn, lock};
}

// 600 − 60 gives the warning at 540, the blanking at 600 and the lock at 900.
TEST(IdleClock, NobodyAtTheDesktopIsWarnedThenBlankedThenLocked) {
    IdleDesk desk(idle(600, 60, 900));
    desk.run_until(1000s);
    EXPECT_THAT(desk.did, ElementsAre("540 warn 60000", "600 idle", "600 connectors",
                                      "900 lock: nobody is at this desktop; it locks itself"));
}

// The lock is due at 300, before the blanking at 600, so the blanking follows it one second later
// at 301.
TEST(IdleClock, ALockBeforeTheBlankingPullsTheBlankingToASecondLater) {
    IdleDesk desk(idle(600, std::nullopt, 300));
    desk.run_until(700s);
    EXPECT_THAT(desk.did, ElementsAre("300 lock: nobody is at this desktop; it locks itself", "301 idle", "301 connectors"));
}

TEST(IdleClock, EachTimeoutWorksAlone) {
    IdleDesk locks(idle(std::nullopt, std::nullopt, 10));
    locks.run_until(100s);
    EXPECT_THAT(locks.did, ElementsAre("10 lock: nobody is at this desktop; it locks itself"));
    IdleDesk blanks(idle(10, std::nullopt, std::nullopt));
    blanks.run_until(100s);
    EXPECT_THAT(blanks.did, ElementsAre("10 idle", "10 connectors"));
    // A warning with nothing to blank leaves the clock idle off.
    IdleDesk none(idle(std::nullopt, 5, std::nullopt));
    EXPECT_FALSE(none.blanking.idle());
}

TEST(IdleClock, ATimeoutLongerThanTheClockHoldsNeverComes) {
    // Past the nanoseconds the clock counts, and far past it.
    constexpr std::uint64_t overflowing = 9'223'372'037;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    IdleDesk never(idle(10'000'000'000, 60, 10'000'000'000));
    EXPECT_FALSE(never.blanking.idle());
    // Only the lock fits the clock. The blanking at the largest value and the warning just under
    // the limit never come, and the lock still fires at 10.
    IdleDesk locks(idle(largest, overflowing - 1, 10));
    locks.run_until(100'000s);
    EXPECT_THAT(locks.did, ElementsAre("10 lock: nobody is at this desktop; it locks itself"));
    IdleDesk blanks(idle(10, std::nullopt, overflowing));
    blanks.run_until(100'000s);
    EXPECT_THAT(blanks.did, ElementsAre("10 idle", "10 connectors"));
}

// Presence at 550 withdraws the warning and starts the count again. The next warning comes at 550
// + 540 = 1090 and the blanking at 1150, and presence at 1300 lights the screens.
TEST(IdleClock, PresenceWithdrawsTheWarningAndRelightsDarkScreens) {
    IdleDesk desk(idle(600, 60, std::nullopt));
    desk.run_until(550s);
    desk.blanking.keep_the_desktop_awake();
    desk.run_until(1300s);
    desk.blanking.keep_the_desktop_awake();
    EXPECT_THAT(desk.did, ElementsAre("540 warn 60000", "1090 warn 60000", "1150 idle", "1150 connectors",
                                      "1300 not idle", "1300 connectors"));
    EXPECT_FALSE(desk.blanking.dark());
}

TEST(IdleClock, AReloadWhileDarkRelightsAndStartsOver) {
    IdleDesk desk(idle(10, std::nullopt, std::nullopt));
    desk.run_until(20s);
    // The reset relights the dark screens at 20 and counts the new 30 seconds from there, so the
    // blanking comes at 50. The test asks for next_check again because the reset changes the
    // timer.
    desk.blanking.reset(idle(30, std::nullopt, std::nullopt));
    desk.next = desk.blanking.next_check();
    desk.run_until(60s);
    EXPECT_THAT(desk.did, ElementsAre("10 idle", "10 connectors", "20 not idle", "20 connectors", "50 idle",
                                      "50 connectors"));
}

TEST(IdleClock, AHoldKeepsTheDesktopAwakeAndItsEndDarkensAndLocksAtOnce) {
    IdleDesk desk(idle(600, 60, 900));
    desk.blanking.portal_hold(true);
    desk.run_until(1000s);
    EXPECT_THAT(desk.did, ::testing::IsEmpty());
    // Ending the hold finds both the blanking and the lock overdue, so both happen at once under
    // the hold's own lock reason.
    desk.blanking.portal_hold(false);
    EXPECT_THAT(desk.did, ElementsAre("1000 lock: nothing holds this desktop awake now; it locks itself", "1000 idle",
                                      "1000 connectors"));
    EXPECT_TRUE(desk.blanking.dark());
    // A hold taken on the dark desktop lights it again, and the shells hear so.
    desk.did.clear();
    desk.run_until(1010s);
    desk.blanking.portal_hold(true);
    EXPECT_THAT(desk.did, ElementsAre("1010 not idle", "1010 connectors"));
    EXPECT_FALSE(desk.blanking.dark());
}

TEST(IdleClock, AHoldTakenWithoutAClockCountsOnceAReloadMakesOne) {
    IdleDesk desk(idle(std::nullopt, std::nullopt, std::nullopt));
    desk.blanking.portal_hold(true);
    // The hold taken while nothing was counted still stands after the reset adds a lock at 10, so
    // nothing happens by 100.
    desk.blanking.reset(idle(std::nullopt, std::nullopt, 10));
    desk.next = desk.blanking.next_check();
    desk.run_until(100s);
    EXPECT_THAT(desk.did, ::testing::IsEmpty());
}

}  // namespace
}  // namespace velmora::compositor
