// The capture step of the seat's input path, against served capturing clients of our protocol
// layer: a motion through a barrier starts a capture, and then the seat's input goes to the
// client instead of the windows until it is released.
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eis/eis_fixture.hpp"
#include "velmora/compositor/eis/capture.hpp"

namespace velmora::compositor::eis {
namespace {

namespace cr = client_request;
using testing::EisFixture;
using testing::Peer;
using testing::mask_of;
namespace wire = velmora::eis;
using testing::motion;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wire::Interface;


// Microseconds on the monotonic clock: seconds times a million plus nanoseconds divided by 1000,
// so 3 s and 2'500'000 ns read as 3'002'500. The frame test puts two such readings around the
// server's frame stamps, which only passes if those stamps come from this clock too.
std::uint64_t now_us() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// A barrier on x = 0 covering y 0 to 1079, the full height of the 1080-pixel display the fixture
// sets up; motions at x 0 in the full-screen window cross it.
const Barrier left_edge{.id = 1, .line = 0, .from = 0, .to = 1079, .edge = Edge::Left};

class CaptureStep : public EisFixture {
protected:
    // One 1920x1080 display with "term" filling it and "far" at (1000, 100) to (1900, 900).
    // Motions name a window and a position inside it, so the capture step adds the window's left
    // and top to get desk coordinates.
    CaptureStep() {
        desk_ = desk::Desk{.displays = {desk::Display{.x = 0, .y = 0, .width = 1920, .height = 1080}},
                           .windows = {desk::DeskWindow{.app_id = "term", .left = 0, .top = 0, .right = 1920, .bottom = 1080},
                                       desk::DeskWindow{.app_id = "far", .left = 1000, .top = 100, .right = 1900, .bottom = 900}}};
    }

    // A capturing client bound to its pointer and keyboard, armed with `barriers`.
    std::unique_ptr<Peer> capturing(std::vector<Barrier> barriers, bool enabled = true) {
        // A receiver context, so the server treats it as a capturing client; each capture it
        // reports is recorded in `captured_`.
        auto peer = open(DeviceSet{.pointer = true, .keyboard = true}, wire::ContextType::Receiver,
                         [this](capture::Captured captured) { captured_.push_back(captured); });
        // Pointer, scroll, button and keyboard only, so the client ends up with two devices, which
        // is why the tests count two start_emulating and two stop_emulating lines.
        EXPECT_TRUE(peer->client.bind(peer->seat(), mask_of({Interface::Pointer, Interface::Scroll, Interface::Button,
                                                              Interface::Keyboard})));
        // The devices must exist before the capture is armed, and the loop carries orders out in
        // the order sent, so `carried_out` waits until both the barriers and the enable have taken
        // effect.
        settle(*peer);
        send(order::Barriers{peer->id, std::move(barriers)});
        send(order::Enable{peer->id, enabled});
        carried_out();
        return peer;
    }

    // True when the capture step took the request, by starting a capture or swallowing it while
    // one is active; false when it would go on to the windows. The desk is read through a getter,
    // so changes to `desk_` are seen.
    bool offer(const ClientRequest& request) {
        return capture::offer(*serving_->served, [this] { return desk_; }, request);
    }

    // The client's lines since `from`, once the server's writes reached it.
    std::vector<std::string> received(Peer& peer, std::size_t from) {
        // The sync that `settle` sends is answered with callback events, which are filtered out so
        // only the capture's own events remain.
        settle(peer);
        std::vector<std::string> out;
        for (const std::string& line : peer.lines(from))
            if (line.rfind("ei_callback", 0) != 0) out.push_back(line);
        return out;
    }

    // Every capture reported by any client's callback, in order; the table test clears it before
    // each case.
    std::vector<capture::Captured> captured_;
};

TEST_F(CaptureStep, AMotionOnOrBeyondABarrierActivatesTheFirstCrossedOne) {
    struct Case {
        const char* what;
        std::vector<Barrier> barriers;
        ClientRequest request;
        std::optional<std::uint32_t> barrier;  // none: not crossed
    };
    const Barrier right{.id = 7, .line = 1919, .from = 0, .to = 1079, .edge = Edge::Right};
    const Barrier top{.id = 8, .line = 0, .from = 10, .to = 20, .edge = Edge::Top};
    const std::vector<Case> cases{
        {"on the line", {left_edge}, motion("term", 0, 500), 1},
        {"a pixel inside", {left_edge}, motion("term", 1, 500), std::nullopt},
        {"within the last pixel", {left_edge}, motion("term", 0, 1079.5), 1},
        {"past the last pixel", {left_edge}, motion("term", 0, 1080), std::nullopt},
        {"beyond a right edge", {right}, motion("far", 919.5, 0), 7},
        {"short of a right edge", {right}, motion("far", 918, 0), std::nullopt},
        {"along a top edge", {top}, motion("term", 20.9, 0), 8},
        {"past a top edge's end", {top}, motion("term", 21, 0), std::nullopt},
        {"two crossed: the first listed", {right, left_edge, Barrier{.id = 9, .line = 5, .from = 0, .to = 1079}},
         motion("term", 0, 10), 1},
        {"a window no desk shows", {left_edge}, motion("gone", 0, 500), std::nullopt},
        {"not a motion", {left_edge}, ClientRequest(cr::Key{.keycode = 30, .pressed = true}), std::nullopt},
    };
    // Every case gets a fresh client, ended at the bottom of the loop, so its activation id starts
    // at 1 and no earlier client's barriers interfere.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured_.clear();
        auto peer = capturing(c.barriers);
        // Events are counted before the offer so `received` sees only what the capture sent.
        const std::size_t from = peer->events.size();
        EXPECT_EQ(offer(c.request), c.barrier.has_value());
        if (c.barrier) {
            ASSERT_EQ(captured_.size(), 1u);
            EXPECT_EQ(captured_[0].barrier_id, *c.barrier);
            EXPECT_EQ(captured_[0].activation_id, 1u);
            // Only motions are expected to cross, so the request is a PointerMotion here.
            const auto& m = std::get<cr::PointerMotion>(c.request);
            const auto& window = m.app_id == "far" ? desk_.windows[1] : desk_.windows[0];
            // For "beyond a right edge" this is 1000 + 919.5 = 1919.5 and 100 + 0 = 100.
            EXPECT_EQ(captured_[0].x, window.left + m.x);
            EXPECT_EQ(captured_[0].y, window.top + m.y);
            // Every device starts emulating with the activation id.
            EXPECT_THAT(received(*peer, from),
                        ElementsAre(::testing::EndsWith(", 1)"), ::testing::EndsWith(", 1)")));
            EXPECT_THAT(peer->lines_of("ei_device.start_emulating", from).size(), 2u);
        } else {
            EXPECT_THAT(captured_, IsEmpty());
            EXPECT_THAT(received(*peer, from), IsEmpty());
        }
        // End the client so the next case's client is the only one armed.
        send(order::End{peer->id});
        carried_out();
    }
}

TEST_F(CaptureStep, WhileActiveTheSeatsInputGoesToTheClientWithAFrameEach) {
    auto peer = capturing({left_edge});
    // Activates the capture at desk (0, 400), the position later motions are measured from.
    ASSERT_TRUE(offer(motion("term", 0, 400)));
    std::size_t from = peer->events.size();
    // Drains the start_emulating lines, so `from` then points past them.
    received(*peer, from);
    from = peer->events.size();

    const std::uint64_t before = now_us();
    // "far" (10, 20) is desk (1010, 120), sent as relative (1010, 120 - 400 = -280).
    EXPECT_TRUE(offer(motion("far", 10, 20)));                // to (1010, 120)
    // No window has this id, so nothing is sent and (1010, 120) stays the last position.
    EXPECT_TRUE(offer(motion("nowhere", 500, 500)));          // swallowed, the position kept
    EXPECT_TRUE(offer(motion("term", 1000, 100)));            // back by (-10, -20)
    EXPECT_TRUE(offer(ClientRequest(cr::PointerLeave{})));  // nothing to tell
    EXPECT_TRUE(offer(ClientRequest(cr::PointerButton{.button = 272, .pressed = true})));
    // With a v120 value the discrete scroll is sent and the pixel dy of 15 is not; the next axis
    // has no v120 value, so its pixels go as a plain scroll.
    EXPECT_TRUE(offer(ClientRequest(cr::PointerAxis{.dx = 0, .dy = 15, .v120_x = 0, .v120_y = 120})));
    EXPECT_TRUE(offer(ClientRequest(cr::PointerAxis{.dx = 2.5, .dy = -1, .v120_x = 0, .v120_y = 0})));
    EXPECT_TRUE(offer(ClientRequest(cr::Key{.keycode = 30, .pressed = false})));
    const std::vector<std::string> lines = received(*peer, from);
    const std::uint64_t after = now_us();

    std::vector<std::string> input;
    for (const std::string& line : lines) {
        if (line.rfind("ei_device.frame", 0) == 0) {
            // The frame's timestamp is its last argument.
            const std::uint64_t stamp = std::stoull(line.substr(line.rfind(' ') + 1));
            EXPECT_GE(stamp, before);
            EXPECT_LE(stamp, after);
            input.push_back("frame");
        } else {
            input.push_back(line);
        }
    }
    EXPECT_THAT(input, ElementsAre("ei_pointer.motion_relative(1010, -280)", "frame",
                                   "ei_pointer.motion_relative(-10, -20)", "frame", "ei_button.button(272, 1)", "frame",
                                   "ei_scroll.scroll_discrete(0, 120)", "frame", "ei_scroll.scroll(2.5, -1)", "frame",
                                   "ei_keyboard.key(30, 0)", "frame"));
}

TEST_F(CaptureStep, ReleaseAndDisableEndTheCaptureAndActivationsCountOn) {
    auto peer = capturing({left_edge});
    // On one connection each activation's id is one more than the last: 1, 2, 3, and 4 after
    // re-enabling below.
    for (std::uint32_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(offer(motion("term", 0, 400)));
        ASSERT_EQ(captured_.size(), round);
        EXPECT_EQ(captured_.back().activation_id, round);
        const std::size_t from = peer->events.size();
        // A release ends the capture and both devices stop emulating.
        send(order::Release{peer->id});
        carried_out();
        received(*peer, from);
        EXPECT_EQ(peer->lines_of("ei_device.stop_emulating", from).size(), 2u);
        // Idle again: the seat's input goes to the windows.
        EXPECT_FALSE(offer(motion("term", 50, 400)));
    }

    // Disabled, a crossing does nothing; enabled again, it activates without a new connection.
    send(order::Enable{peer->id, false});
    carried_out();
    // Disabled, the barrier is ignored and the motion goes to the windows.
    EXPECT_FALSE(offer(motion("term", 0, 400)));
    send(order::Enable{peer->id, true});
    carried_out();
    EXPECT_TRUE(offer(motion("term", 0, 400)));
    EXPECT_EQ(captured_.back().activation_id, 4u);
    // Disabling an active capture stops its devices emulating.
    const std::size_t from = peer->events.size();
    // Disabling while active ends the capture just as a release does.
    send(order::Enable{peer->id, false});
    carried_out();
    received(*peer, from);
    EXPECT_EQ(peer->lines_of("ei_device.stop_emulating", from).size(), 2u);
    EXPECT_FALSE(offer(ClientRequest(cr::Key{.keycode = 30, .pressed = true})));

    // A new connection counts from 1 again.
    auto second = capturing({left_edge});
    // With the first client ended, the second is the only one armed, so it reports the next
    // capture, as its own first activation.
    send(order::End{peer->id});
    carried_out();
    EXPECT_TRUE(offer(motion("term", 0, 400)));
    EXPECT_EQ(captured_.back().activation_id, 1u);
}

TEST_F(CaptureStep, NothingIsCapturedWhileTheTableIsInUseOrForASendingClient) {
    // A sender context, the default of `open`, which capture orders do not apply to.
    auto sender = open(DeviceSet{.pointer = true, .keyboard = true});
    // Capture orders for a remote-desktop client are dropped.
    send(order::Barriers{sender->id, {left_edge}});
    send(order::Enable{sender->id, true});
    carried_out();
    EXPECT_FALSE(offer(motion("term", 0, 400)));

    auto peer = capturing({left_edge});
    {
        // While `held` holds the served table, `offer` returns false at once instead of waiting,
        // and no capture starts.
        auto held = serving_->served->take();
        EXPECT_FALSE(offer(motion("term", 0, 400)));
    }
    EXPECT_THAT(captured_, IsEmpty());
    // Once the table is free, the same motion crosses the barrier.
    EXPECT_TRUE(offer(motion("term", 0, 400)));
}

}  // namespace
}  // namespace velmora::compositor::eis
