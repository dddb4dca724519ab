// Requests carried out on a compositor state of the test's own: what counts as somebody being
// at the desk, and locking and unlocking it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/lock/lock_requests.hpp"
#include "velmora/compositor/requests/request_handling.hpp"
#include "velmora/compositor/services/neighbours.hpp"

namespace velmora::compositor {
namespace {

namespace cr = client_request;
using protocol::HostMessage;

class RequestHandlingTest : public testing::HubFixture {
protected:
    RequestHandlingTest()
        : display_(std::move(wayland::Display::create()).value()),
          seat_(std::move(wayland::Seat::create(display_, {})).value()),
          state_{.loop = loop_,
                 .display = display_,
                 .config = config::ConfigStore(config::Config{}),
                 .seat = &seat_,
                 .hub = hub_} {
        hub_->lock.fill(lock_);
        state_.frames = std::make_unique<Frames>(
            loop_, std::make_unique<StandInDesk>([](protocol::HostMessage) {}, [] { return config::InputConfig{}; }));
    }

    void blank_after_a_minute() { state_.idle = config::IdleConfig{.blank_after_seconds = 60}; }

    wayland::Display display_;
    wayland::Seat seat_;
    VelmoraCompositor state_;
    std::shared_ptr<LockState> lock_ = std::make_shared<LockState>();
};

TEST_F(RequestHandlingTest, InputThatALockedDeskRefusesStillBringsTheScreensBack) {
    blank_after_a_minute();
    lock_->set(DeskLock::Locked);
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
        {cr::Unlock{"not this one"}, true},
        // A window that moved under a still pointer, and what is no input at all.
        {cr::PointerMotion{"app-1", 4, 5, false}, false},
        {cr::PointerLeave{}, false},
        {cr::IdleHold{true}, false},
        {cr::DesktopSize{800, 600}, false},
    };
    for (const Case& c : cases) {
        state_.idle_clock.blank = Blank::Blanked;
        if (lock_->read() == DeskLock::Checking) lock_->set(DeskLock::Locked);
        told();
        handle_client_request(state_, c.request);
        const Messages heard = told();
        const bool woke = std::find(heard.begin(), heard.end(), HostMessage{HostMessage::Idle{false}}) != heard.end();
        EXPECT_EQ(woke, c.wakes) << request_name(c.request);
        EXPECT_EQ(state_.idle_clock.blank, c.wakes ? Blank::Awake : Blank::Blanked) << request_name(c.request);
    }
}

TEST_F(RequestHandlingTest, AKeyAfterTheWarningTellsTheShellsAfreshHowSoonTheScreensBlank) {
    blank_after_a_minute();
    std::vector<protocol::system_event::IdleWarning> warnings;
    hub_->idle_warnings->add([&](const protocol::system_event::IdleWarning& warning) { warnings.push_back(warning); });
    state_.idle_clock.blank = Blank::Warned;
    handle_client_request(state_, cr::Key{30, true});
    EXPECT_EQ(state_.idle_clock.blank, Blank::Awake);
    ASSERT_EQ(warnings.size(), 1u);
    ASSERT_TRUE(warnings[0].blanks_in_ms);
    EXPECT_GT(*warnings[0].blanks_in_ms, 59'000u);
    EXPECT_LE(*warnings[0].blanks_in_ms, 60'000u);
    EXPECT_TRUE(told().empty());

    // Without an idle clock nothing is counted and nothing told.
    state_.idle.reset();
    state_.idle_clock.blank = Blank::Warned;
    handle_client_request(state_, cr::Key{30, false});
    EXPECT_EQ(state_.idle_clock.blank, Blank::Warned);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(RequestHandlingTest, LockingShutsAnOpenDeskOnceAndTellsTheShells) {
    handle_client_request(state_, cr::Lock{});
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    EXPECT_EQ(told(), Messages{HostMessage{HostMessage::Locked{true}}});
    handle_client_request(state_, cr::Lock{});
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    EXPECT_TRUE(told().empty());
}

TEST_F(RequestHandlingTest, APassphraseIsCheckedOffTheLoopAndOneOfferedMeanwhileIsDropped) {
    auto [sender, receiver] = channel<Verdict>();
    state_.verdicts.emplace(std::move(sender));
    state_.verifier = std::make_shared<const Verifier>();
    std::vector<Verdict> verdicts;
    auto source = loop_.insert_channel<Verdict>(std::move(receiver), [&](ChannelEvent<Verdict> event) -> Handled {
        if (const auto* verdict = std::get_if<Verdict>(&event)) {
            verdicts.push_back(*verdict);
            hear_the_verdict(state_, *verdict);
            loop_.stop();
        }
        return Unit{};
    });
    ASSERT_TRUE(source.ok());
    std::vector<protocol::system_event::UnlockRefused> refusals;
    hub_->unlock_refusals->add([&](const auto& refused) { refusals.push_back(refused); });

    lock_->set(DeskLock::Locked);
    handle_client_request(state_, cr::Unlock{"first"});
    handle_client_request(state_, cr::Unlock{"second"});
    EXPECT_EQ(lock_->read(), DeskLock::Checking);
    auto give_up = loop_.insert_timer(std::chrono::steady_clock::now() + std::chrono::seconds(10), [this](Instant) {
        loop_.stop();
        return TimeoutAction::drop();
    });
    ASSERT_TRUE(loop_.run([] {}).ok());

    // No service checks passphrases yet: the desk stays locked and the shells are told why.
    EXPECT_EQ(verdicts, std::vector<Verdict>{Verdict::CouldNotCheck});
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].refusal, protocol::UnlockRefusal::Unverifiable);
    EXPECT_EQ(told(), Messages{HostMessage{HostMessage::Locked{true}}});

    // During the wait after refused passphrases none is checked; the shells hear the wait.
    state_.failures = 3;
    state_.retry_not_before = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    handle_client_request(state_, cr::Unlock{"third"});
    EXPECT_EQ(lock_->read(), DeskLock::Locked);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[1].refusal, protocol::UnlockRefusal::TooSoon);
    EXPECT_EQ(refusals[1].failures, 3u);
    EXPECT_GT(refusals[1].retry_in_ms, 4'000u);
    EXPECT_LE(refusals[1].retry_in_ms, 5'000u);

    // An open desk checks nothing.
    lock_->set(DeskLock::Open);
    handle_client_request(state_, cr::Unlock{"fourth"});
    EXPECT_EQ(lock_->read(), DeskLock::Open);
}

}  // namespace
}  // namespace velmora::compositor
