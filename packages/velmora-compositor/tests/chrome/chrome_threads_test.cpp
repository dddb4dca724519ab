// The writer thread's frame report and the start-up watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/frame_report.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;

class FrameReportTest : public testing::HubFixture {
protected:
    std::vector<log::Captured> reports() {
        std::vector<log::Captured> out;
        for (auto& event : captured_.events()) {
            if (event.target == "velmora_compositor::frame_report") out.push_back(std::move(event));
        }
        return out;
    }
    log::Capture captured_;
};

TEST_F(FrameReportTest, OneReportEveryFiveSecondsAndOnlyAfterCommits) {
    const auto start = frame_report::Clock::now();
    std::optional<frame_report::Clock::time_point> last;
    hub_->frame_timings.with([](FrameTimings& timings) { timings.response.record(30ms); });
    frame_report::report_at(last, *hub_, start);
    frame_report::report_at(last, *hub_, start + 6s);  // no commits: nothing, and the response sample waits
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(last, start + 6s);

    hub_->frame_timings.with([](FrameTimings& timings) {
        timings.commits.record(2ms);
        timings.commits.record(4'999'999ns);
        timings.idle.record(-5ms);  // a clock read backwards counts as zero
        timings.response.record(10ms);
        timings.present.record(16ms);
    });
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
    hub_->frame_timings.with([](FrameTimings& timings) { EXPECT_TRUE(timings.response.empty()); });
}

TEST(ChromeWatchdog, SaysOnceWhatKeptThePagesAway) {
    const auto said = [](std::uint64_t connected, std::uint64_t agreed, bool no_page_expected) {
        auto counts = std::make_shared<PageCounts>();
        counts->connected = connected;
        counts->agreed = agreed;
        log::Capture captured;
        warn_if_no_page_agrees("/run/user/1000/velmora-1/chrome.sock", no_page_expected, counts, 1ms);
        return captured.events();
    };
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

}  // namespace
}  // namespace velmora::compositor
