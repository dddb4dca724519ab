// A theme change reaches the windows after the shells captured the desktop in it, or after the
// capture deadline; only then are the shells told the windows' theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

int count_of(const std::vector<std::string>& lines, const std::string& type) {
    int count = 0;
    for (const auto& line : lines) count += testing::type_of(line) == type ? 1 : 0;
    return count;
}

// The next line of that type, skipping others, within the limit.
std::optional<std::string> next_of(ChromePage& page, const std::string& type, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto line = page.line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        if (!line) return std::nullopt;
        if (testing::type_of(*line) == type) return line;
    }
    return std::nullopt;
}

TEST(ThemeTurnoverProgram, TheWindowsThemeWaitsForTheShellsCaptureOrItsDeadline) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();

    // The capture deadline is a second after the compositor hears of the change. A line read
    // before a second has passed since the test asked was sent before the deadline, so the
    // captures did it; one read later may be the deadline's doing. A loaded machine may take
    // that long, and the round is tried again with the other theme.
    bool shown_by_the_capture = false;
    std::string theme = "dark", other = "light";
    for (int round = 0; round < 5 && !shown_by_the_capture; ++round) {
        std::swap(theme, other);
        const auto asked = std::chrono::steady_clock::now();
        const auto before_the_deadline = [&] { return std::chrono::steady_clock::now() < asked + 1s; };
        page.say(R"({"type":"set_theme","theme":")" + theme + R"("})");
        const auto told = page.lines_through("theme");
        ASSERT_FALSE(told.empty()) << compositor.log();
        EXPECT_EQ(count_of(told, "windows_theme"), 0);

        // A capture of another theme counts for nothing.
        page.say(R"({"type":"theme_captured","theme":")" + other + R"("})");
        const auto quiet_until = std::min(std::chrono::steady_clock::now() + 300ms, asked + 1s);
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(quiet_until - std::chrono::steady_clock::now());
        };
        bool ended = false;
        while (left() > 0ms) {
            const auto line = page.line(std::max(left(), 0ms));
            if (!line || testing::type_of(*line) != "windows_theme") continue;
            EXPECT_FALSE(before_the_deadline()) << "the capture of " << other << " ended the turn to " << theme;
            ended = true;
        }
        if (ended) continue;

        // This page's capture of this one ends it.
        page.say(R"({"type":"theme_captured","theme":")" + theme + R"("})");
        const auto windows = next_of(page, "windows_theme", velmora::testing::patience);
        ASSERT_TRUE(windows) << compositor.log();
        EXPECT_NE(windows->find("\"" + theme + "\""), std::string::npos) << *windows;
        shown_by_the_capture = before_the_deadline();
        EXPECT_TRUE(compositor.log_shows("the portal thread is told told=colour scheme " + theme)) << compositor.log();
    }
    EXPECT_TRUE(shown_by_the_capture) << "in five rounds, no capture ended a turn before its deadline";

    // Without a capture the deadline of a second moves it on.
    page.say(R"({"type":"set_theme","theme":")" + other + R"("})");
    const auto moved_on = next_of(page, "windows_theme", 30s);
    ASSERT_TRUE(moved_on) << compositor.log();
    EXPECT_NE(moved_on->find("\"" + other + "\""), std::string::npos) << *moved_on;
}

}  // namespace
}  // namespace velmora::compositor
