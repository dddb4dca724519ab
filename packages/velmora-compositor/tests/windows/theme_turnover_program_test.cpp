// A theme change reaches the windows after the shells captured the desktop in it, or after the
// capture deadline; only then are the shells told the windows' theme.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
    ASSERT_TRUE(page.say(R"({"type":"hello","protocol_version":1})"));
    page.lines_until_quiet();

    page.say(R"({"type":"set_theme","theme":"light"})");
    const auto first = page.lines_until_quiet(300ms);
    EXPECT_EQ(count_of(first, "theme"), 1);
    EXPECT_EQ(count_of(first, "windows_theme"), 0);
    // A capture of another theme counts for nothing; this page's capture of this one ends it.
    page.say(R"({"type":"theme_captured","theme":"dark"})");
    EXPECT_EQ(count_of(page.lines_until_quiet(300ms), "windows_theme"), 0);
    const auto start = std::chrono::steady_clock::now();
    page.say(R"({"type":"theme_captured","theme":"light"})");
    const auto light = next_of(page, "windows_theme", 800ms);
    ASSERT_TRUE(light) << compositor.log();
    EXPECT_NE(light->find("\"light\""), std::string::npos) << *light;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    EXPECT_TRUE(compositor.log_shows("the portal thread is told told=colour scheme light")) << compositor.log();

    // Without a capture the deadline of a second moves it on.
    page.say(R"({"type":"set_theme","theme":"dark"})");
    const auto dark = next_of(page, "windows_theme", 30s);
    ASSERT_TRUE(dark) << compositor.log();
    EXPECT_NE(dark->find("\"dark\""), std::string::npos) << *dark;
}

}  // namespace
}  // namespace velmora::compositor
