// The writer thread's frame report and the start-up watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/frame_report.hpp"
#include "velmora/compositor/chrome/outbound_queue.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;

class FrameReportTest : public testing::HubFixture {
protected:
    // Keeps only the events logged under the frame report's target; other captured events are
    // dropped.
    std::vector<log::Captured> reports() {
        std::vector<log::Captured> out;
        for (auto& event : captured_.events()) {
            if (event.target == "velmora_compositor::frame_report") out.push_back(std::move(event));
        }
        return out;
    }
    log::Capture captured_;
};

// Expects a report only when commits were recorded and at least five seconds have passed since the
// last call that moved last, as traced below.
TEST_F(FrameReportTest, OneReportEveryFiveSecondsAndOnlyAfterCommits) {
    const auto start = frame_report::Clock::now();
    std::optional<frame_report::Clock::time_point> last;
    hub_->frame_timings.with([](FrameTimings& timings) { timings.response.record(30ms); });
    frame_report::report_at(last, *hub_, start);
    // With no commits nothing is logged, yet last still moves to start + 6s; the 30 ms response
    // sample stays for the next report.
    frame_report::report_at(last, *hub_, start + 6s);  // no commits: nothing, and the response sample waits
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(last, start + 6s);

    hub_->frame_timings.with([](FrameTimings& timings) {
        timings.commits.record(2ms);
        timings.commits.record(4'999'999ns);
        // Commits of 2 ms and 4.999999 ms average about 3.5 ms, logged as 3; the -5 ms idle counts
        // as 0; the responses 30 and 10 give a mean of 20 and a worst of 30.
        timings.idle.record(-5ms);  // a clock read backwards counts as zero
        timings.response.record(10ms);
        timings.present.record(16ms);
    });
    // At 10 s only 4 s have passed since last (6 s), so nothing is logged; at 11 s the 5 s have
    // passed and one Debug "frames" event is logged.
    frame_report::report_at(last, *hub_, start + 10s);  // too soon
    EXPECT_TRUE(reports().empty());
    frame_report::report_at(last, *hub_, start + 11s);
    const auto logged = reports();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Debug);
    EXPECT_EQ(logged[0].message, "frames");
    EXPECT_EQ(logged[0].fields, (std::vector<log::Field>{{"commits", "2"},
                                                         {"commit_ms", "3"},
                                                         {"idle_ms", "0"},
                                                         {"response_ms", "20"},
                                                         {"response_worst_ms", "30"},
                                                         {"present_ms", "16"},
                                                         {"chromes", "0"}}));
    // Reporting empties the response sample.
    hub_->frame_timings.with([](FrameTimings& timings) { EXPECT_TRUE(timings.response.empty()); });
}

TEST(ChromeWatchdog, SaysOnceWhatKeptThePagesAway) {
    // Builds the page counts, runs the watchdog with a 1 ms wait and returns what it logged; the
    // elapsed time shows as 0s.
    const auto said = [](std::uint64_t connected, std::uint64_t agreed, bool no_page_expected) {
        auto counts = std::make_shared<PageCounts>();
        counts->connected = connected;
        counts->agreed = agreed;
        log::Capture captured;
        warn_if_no_page_agrees("/run/user/1000/velmora-1/chrome.sock", no_page_expected, counts, 1ms);
        return captured.events();
    };
    // No connection gives an error naming the socket path; a connection without agreement gives a
    // different message; an agreed page, or no page expected, gives no message at all.
    const auto nothing = said(0, 0, false);
    ASSERT_EQ(nothing.size(), 1u);
    EXPECT_EQ(nothing[0].level, log::Level::Error);
    EXPECT_EQ(nothing[0].target, "velmora_compositor");
    EXPECT_TRUE(nothing[0].message.starts_with(
        "nothing has connected to the control socket at /run/user/1000/velmora-1/chrome.sock after 0s."));
    EXPECT_TRUE(nothing[0].message.ends_with("--velmora-control-socket=/run/user/1000/velmora-1/chrome.sock."));

    const auto something = said(1, 0, false);
    ASSERT_EQ(something.size(), 1u);
    EXPECT_TRUE(something[0].message.starts_with(
        "something connected to the control socket at /run/user/1000/velmora-1/chrome.sock but no page has agreed"));

    EXPECT_TRUE(said(1, 1, false).empty());
    EXPECT_TRUE(said(0, 0, true).empty());
}

// A burst of changes to a list told whole reaches the pages as its newest list, in the place
// of the last; what came between keeps its order.
TEST(OutboundQueueTest, OnlyTheNewestOfAListsRunIsToldAndEverythingElseInItsPlace) {
    using HM = protocol::HostMessage;
    const auto notifications = [](std::size_t n) { return HM{HM::Notifications{std::vector<protocol::Notification>(n)}}; };
    const auto tray = [](std::size_t n) { return HM{HM::Tray{std::vector<protocol::TrayItem>(n)}}; };
    const auto locked = [](bool on) { return HM{HM::Locked{on}}; };
    auto [sender, receiver] = thread_channel<Outbound>();
    // Notifications 1 and 2 become 2; tray 1 and 2 become tray 2; notifications 4 to 6 become 6.
    // Locked is not a list, so both locked(false) messages stay.
    for (HM message : {notifications(1), notifications(2), locked(true), notifications(3), tray(1), tray(2),
                       notifications(4), notifications(5), notifications(6), locked(false), locked(false)})
        sender.send(Outbound::Message{std::move(message)});
    // The queue is built after every send, so all eleven messages are waiting when it first reads.
    OutboundQueue queue(std::move(receiver));
    std::vector<HM> told;
    for (auto waited = queue.next(0ms); waited.message; waited = queue.next(0ms))
        told.push_back(std::get<Outbound::Message>(*waited.message).message);
    EXPECT_EQ(told, (std::vector<HM>{notifications(2), locked(true), notifications(3), tray(2), notifications(6),
                                     locked(false), locked(false)}));

    // With nothing queued it waits its time; once every sender is gone it says so.
    EXPECT_EQ(queue.next(10ms).empty, OutboundReceiver::Empty::TimedOut);
    sender.send(Outbound::Message{notifications(7)});
    { [[maybe_unused]] const auto gone = std::move(sender); }
    auto last = queue.next(0ms);
    ASSERT_TRUE(last.message);
    EXPECT_EQ(std::get<Outbound::Message>(*last.message).message, notifications(7));
    const auto closed = queue.next(10ms);
    EXPECT_FALSE(closed.message);
    EXPECT_EQ(closed.empty, OutboundReceiver::Empty::Closed);
}

}  // namespace
}  // namespace velmora::compositor
