// Editing the configuration of a running compositor program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::put;
using testing::RunningCompositor;
using testing::TempFolder;

using Clock = std::chrono::system_clock;

using testing::occurrences;

// The time of the first log line that holds `part`.
std::optional<Clock::time_point> logged_at(const std::string& log, const std::string& part) {
    const std::size_t found = log.find(part);
    if (found == std::string::npos) return std::nullopt;
    const std::size_t line = log.rfind('\n', found) == std::string::npos ? 0 : log.rfind('\n', found) + 1;
    std::tm parts{};
    long micros = 0;
    if (std::sscanf(log.c_str() + line, "%d-%d-%dT%d:%d:%d.%ldZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros) != 7)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return Clock::from_time_t(timegm(&parts)) + std::chrono::microseconds(micros);
}

// An editor's save: the new text under another name, renamed over the file.
void config_reload_save(const std::string& path, const std::string& text) {
    put(path + ".next", text);
    std::filesystem::rename(path + ".next", path);
}

TEST(ConfigReload, AnEditIsTakenUpOnceAndABrokenOneKeepsTheLastGoodConfig) {
    TempFolder folder;
    const std::string config = folder.at("config.json");
    put(config, R"({"input": {"keyboard": {"xkb_layout": "us"}}})");
    RunningCompositor compositor(folder);
    compositor.start({"--config", config});
    ASSERT_TRUE(compositor.published()) << compositor.log();

    const std::string retyped = "the desktop types on the keyboard the config now names layout=\"de\" variant=\"\"";
    const auto saved = Clock::now();
    config_reload_save(config, R"({"input": {"keyboard": {"xkb_layout": "de"}}})");
    ASSERT_TRUE(compositor.log_shows(retyped)) << compositor.log();
    // A settle, for want of a barrier: nothing marks the watch idle, and a later save would
    // merge with a second reload still waiting out its quiet time.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(occurrences(compositor.log(), retyped), 1u);
    const auto taken_up = logged_at(compositor.log(), retyped);
    ASSERT_TRUE(taken_up);
    EXPECT_GE(*taken_up - saved, 100ms);
    EXPECT_LT(*taken_up - saved, velmora::testing::at_once);

    config_reload_save(config, R"({"input": {"keyboard": {"xkb_layout": "de"}},)");
    EXPECT_TRUE(
        compositor.log_shows(" WARN velmora_compositor: keeping the last config that parsed err=the config at " +
                             config + " could not be loaded:\n"))
        << compositor.log();

    // Compared with the kept configuration, only the lock changed.
    config_reload_save(config, R"({"input": {"keyboard": {"xkb_layout": "de"}}, "lock": {"pam_service": "login"}})");
    EXPECT_TRUE(compositor.log_shows("INFO velmora_compositor::config_adoption: taking up a reloaded lock"))
        << compositor.log();
    EXPECT_EQ(occurrences(compositor.log(), retyped), 1u);
    EXPECT_EQ(occurrences(compositor.log(), "keeping the last config that parsed"), 1u);
    EXPECT_TRUE(compositor.running());
}

// A changed accent colour reaches a shell that is up as `appearance`; a changed pointer binding
// names its monitor as the profiles do (the first display the engine reported is "drm-1").
TEST(ConfigReload, AChangedThemeReachesTheShellsAsAppearance) {
    TempFolder folder;
    const std::string config = folder.at("config.json");
    put(config, R"({"theme": {"accent_color": "#3584e4"}})");
    RunningCompositor compositor(folder);
    compositor.start({"--config", config});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    testing::ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();

    config_reload_save(config, R"({"theme": {"accent_color": "#e01b24"}})");
    const auto told = testing::line_of(page, "appearance");
    ASSERT_TRUE(told) << compositor.log();
    EXPECT_TRUE(testing::has(*told, "e01b24") || testing::has(*told, "224")) << *told;
    EXPECT_TRUE(compositor.running());
}

}  // namespace
}  // namespace velmora::compositor
