// Requests carried out on a compositor state of the test's own: what counts as somebody being
// at the desk, and locking and unlocking it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The state is built whole here, so every type it holds through a pointer is complete.
#include "support/hub_fixture.hpp"
#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/desk_pictures.hpp"
#include "velmora/compositor/casting/streams.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/lock/lock.hpp"
#include "velmora/compositor/lock/locking.hpp"
#include "velmora/compositor/lock/sleep_inhibitor.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/requests/request_handling.hpp"
#include "velmora/compositor/services/neighbours.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/config/config_store.hpp"
#include "velmora/host/theme_turnover.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/seat.hpp"

namespace velmora::compositor {
namespace {

namespace cr = client_request;
using namespace std::chrono_literals;
using protocol::HostMessage;

// Says no to every passphrase.
class Refuses : public lock::Verifier {
public:
    // Returning false refuses every check, so each finished check comes back as a wrong
    // passphrase.
    lock::Verdict opens_the_desk(std::string_view) const override { return false; }
};

// Builds the compositor state by hand on the fixture's loop and hub. Its lock and its blanking
// both read now_ as the clock, so tests move time by hand. The lock's verdicts wait on a thread
// channel until a test receives one and hands it to hear_the_verdict.
class RequestHandlingTest : public testing::HubFixture {
protected:
    RequestHandlingTest()
        : display_(std::move(wayland::Display::create()).value()),
          seat_(std::move(wayland::Seat::create(display_, {})).value()),
          state_{.loop = loop_,
                 .display = display_,
                 .config = config::ConfigStore(config::Config{}),
                 .seat = &seat_,
                 .screens = std::make_unique<Screens>(),
                 .vendors = std::make_unique<pnp_ids::Vendors>(),
                 .hub = hub_} {
        // The hub and the desk lock share this one LockState, so what the lock sets is what tests
        // read through lock_.
        hub_->lock.fill(lock_);
        state_.frames = std::make_unique<Frames>(
            loop_, std::make_unique<StandInDesk>([](protocol::HostMessage) {}, [] { return config::InputConfig{}; }));
        // The sender goes into the lock's callback and the receiver stays with the test, so a
        // verdict changes nothing in the state until a test takes it.
        auto [sender, receiver] = thread_channel<lock::Verdict>();
        verdicts_.emplace(std::move(receiver));
        // The effects tie the lock back into the state: pressed keys are released, the chromes are
        // told whether the desk is locked, and refusals go out on the hub's unlock_refusals.
        state_.desk_lock = std::make_unique<lock::Lock>(
            std::make_shared<Refuses>(), [sender = std::move(sender)](lock::Verdict verdict) { sender.send(std::move(verdict)); },
            lock::Effects{.release_pressed_keys = [this] { state_.release_pressed_keys(); },
                          .tell_whether_locked = [this] { tell_the_chromes_whether_the_desk_is_locked(state_); },
                          .tell_refused = [this](const lock::Refused& refused) { hub_->unlock_refusals->send(refused.event()); }},
            [this] { return now_; }, std::nullopt, lock_);
        // Blanking shuts the desk through shut_the_desk, tells idleness as HostMessage::Idle and
        // sends warnings to the hub's idle_warnings, where tests listen for them.
        state_.blanking = std::make_unique<Blanking>(
            [this] { return now_; },
            BlankingEffects{.shut_the_desk = [this](std::string_view why) { shut_the_desk(state_, why); },
                            .tell_idle = [this](bool dark) { hub_->tell(HostMessage::Idle{dark}); },
                            .warn = [this](std::optional<Instant> blanks_at) { hub_->idle_warnings->warn(blanks_at); }});
    }

    // A clock that blanks after a minute, warning ten seconds before.
    void blank_after_a_minute() { state_.blanking->start(config::IdleConfig{.blank_after_seconds = 60, .warn_before_seconds = 10}); }
    // The clock's timer, a while later.
    void nobody_for(std::chrono::seconds time) {
        // Time moves first and then the timer's turn is played, so the blanking sees the whole
        // wait at once.
        now_ += time;
        state_.blanking->came_round();
    }

    Instant now_ = Instant() + 100s;
    wayland::Display display_;
    wayland::Seat seat_;
    VelmoraCompositor state_;
    std::shared_ptr<LockState> lock_ = std::make_shared<LockState>();
    // Optional because the receiver is made only in the constructor body, together with the sender
    // the lock takes.
    std::optional<ThreadReceiver<lock::Verdict>> verdicts_;
};

TEST_F(RequestHandlingTest, InputThatALockedDeskRefusesStillBringsTheScreensBack) {
    // Sixty seconds to blank, so the 61 seconds of quiet before each case always darkens the
    // screens.
    blank_after_a_minute();
    // Locked first, so every case below is handled on a locked desk.
    shut_the_desk(state_, "the shell asked for this desktop to be locked");
    struct Case {
        ClientRequest request;
        bool wakes;
    };
    const Case cases[] = {
        {cr::PointerButton{272, true}, true},
        {cr::Key{30, false}, true},
        {cr::PointerAxis{0, 3, 0, 120}, true},
        {cr::PointerMotion{"app-1", 4, 5, true}, true},
        {cr::Activity{}, true},
        {cr::Unlock{lock::Passphrase("not this one")}, true},
        // A window that moved under a still pointer, and what is no input at all.
        {cr::PointerMotion{"app-1", 4, 5, false}, false},
        {cr::PointerLeave{}, false},
        {cr::DesktopSize{800, 600}, false},
    };
    for (const Case& c : cases) {
        nobody_for(61s);
        ASSERT_TRUE(state_.screens_are_dark());
        // Draining what was told so far leaves only what the request itself caused in heard.
        told();
        handle_client_request(state_, c.request);
        const Messages heard = told();
        // Waking is judged by an Idle{false} among the messages, and the darkness read back
        // afterwards must agree with it.
        const bool woke = std::find(heard.begin(), heard.end(), HostMessage{HostMessage::Idle{false}}) != heard.end();
        EXPECT_EQ(woke, c.wakes) << request_name(c.request);
        EXPECT_EQ(state_.screens_are_dark(), !c.wakes) << request_name(c.request);
        // A check that started is answered before the next case.
        if (lock_->read() == DeskLock::Checking) {
            // The check runs off the loop, so the verdict is waited for up to 30 seconds and then
            // heard, which puts the desk back to Locked before the next case.
            auto verdict = verdicts_->receive_for(30s);
            ASSERT_TRUE(verdict.message);
            hear_the_verdict(state_, std::move(*verdict.message));
        }
    }
}

TEST_F(RequestHandlingTest, AKeyAfterTheWarningWithdrawsIt) {
    blank_after_a_minute();
    std::vector<std::optional<Instant>> warnings;
    hub_->idle_warnings->add([&](const std::optional<Instant>& blanks_at) { warnings.push_back(blanks_at); });
    // 55 seconds of quiet passes the warning point at 50 seconds (60 minus 10), so the warning
    // names the blank five seconds from now.
    nobody_for(55s);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], now_ + 5s);
    // A key withdraws the warning with nullopt; the screens were never dark, so no Idle message is
    // told.
    handle_client_request(state_, cr::Key{30, true});
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], std::nullopt);
    EXPECT_TRUE(told().empty());

    // Without an idle clock nothing is counted and nothing told.
    state_.blanking->reset(config::IdleConfig{});
    warnings.clear();
    handle_client_request(state_, cr::Key{30, false});
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RequestHandlingTest, LockingShutsAnOpenDeskOnceAndTellsTheShells) {
    handle_client_request(state_, cr::Lock{});
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    EXPECT_EQ(told(), Messages{HostMessage{HostMessage::Locked{true}}});
    // Locking a desk that is already locked changes nothing and tells the shells nothing.
    handle_client_request(state_, cr::Lock{});
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    EXPECT_TRUE(told().empty());
}

TEST_F(RequestHandlingTest, APassphraseIsCheckedOffTheLoopAndOneOfferedMeanwhileIsDropped) {
    std::vector<protocol::system_event::UnlockRefused> refusals;
    hub_->unlock_refusals->add([&](const auto& refused) { refusals.push_back(refused); });

    handle_client_request(state_, cr::Lock{});
    told();
    // The first passphrase moves the desk to Checking; the second comes while that check runs and
    // is dropped, not queued.
    handle_client_request(state_, cr::Unlock{lock::Passphrase("first")});
    handle_client_request(state_, cr::Unlock{lock::Passphrase("second")});
    EXPECT_EQ(lock_->read(), DeskLock::Checking);
    auto verdict = verdicts_->receive_for(30s);
    ASSERT_TRUE(verdict.message);
    hear_the_verdict(state_, std::move(*verdict.message));
    // A second verdict within 100 ms would mean the dropped passphrase was checked after all.
    EXPECT_FALSE(verdicts_->receive_for(100ms).message) << "the second was never checked";

    // Refuses answered no, so the desk is Locked again with one WrongPassphrase refusal, and the
    // shells are told Locked{true} once more.
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].refusal, protocol::UnlockRefusal::WrongPassphrase);
    EXPECT_EQ(told(), Messages{HostMessage{HostMessage::Locked{true}}});

    // An open desk checks nothing.
    lock_->set(DeskLock::Open);
    handle_client_request(state_, cr::Unlock{lock::Passphrase("fourth")});
    EXPECT_EQ(lock_->read(), DeskLock::Open);
    EXPECT_EQ(refusals.size(), 1u);
}

TEST_F(RequestHandlingTest, AMotionIntoAWindowWithoutASurfaceLeavesTheCastsPointerWhereItWas) {
    // The streams get a link that returns true for every message, so only the pointer bookkeeping
    // is under test.
    auto [tell, told] = channel<casting::ToWayland>();
    state_.frames->streams = std::make_unique<casting::Streams>(
        std::move(tell), std::nullopt,
        [](Sender<casting::ToWayland>, std::optional<std::string>) -> casting::Link {
            return [](casting::ToPipewire) { return true; };
        },
        std::make_unique<casting::DeskPictures>(*state_.frames));
    casting::Streams& streams = *state_.frames->streams;
    // Seeded with a pointer report and a position that a motion into app-1 must not overwrite.
    streams.pointer = casting::PointerReport{"app-2", 1, 2};
    streams.at = std::pair(11.0, 22.0);

    // app-1 has no surface in this state, so even a real move leaves the cast's pointer on app-2
    // at the old spot.
    handle_client_request(state_, cr::PointerMotion{"app-1", 4, 5, true});
    ASSERT_TRUE(streams.pointer);
    EXPECT_EQ(streams.pointer->window, "app-2");
    EXPECT_EQ(streams.at, std::pair(11.0, 22.0));

    // Leaving clears both the pointer report and the position.
    handle_client_request(state_, cr::PointerLeave{});
    EXPECT_FALSE(streams.pointer);
    EXPECT_FALSE(streams.at);
}

// The shell's answer for a dialog that is gone, and its stop for a capture that ended, are each
// told of once.
TEST_F(RequestHandlingTest, AStaleAnswerOrStopIsLoggedOnce) {
    log::Capture capture;
    // No portal request waits under 7 and no session runs under 8, so each request lands on its
    // own dropped path.
    handle_client_request(state_, cr::AnswerPortalRequest{7, protocol::PortalAnswer::Access{}});
    handle_client_request(state_, cr::AnswerPortalRequest{8, protocol::PortalAnswer::Stop{}});
    // Counts captured events whose message is exactly the text, so a line logged twice would count
    // as 2.
    const auto times = [&](std::string_view message) {
        const auto events = capture.events();
        return std::count_if(events.begin(), events.end(), [&](const log::Captured& event) { return event.message == message; });
    };
    EXPECT_EQ(times("a portal answer was dropped"), 1);
    EXPECT_EQ(times("a stop came for a session that has ended"), 1);
}

}  // namespace
}  // namespace velmora::compositor
