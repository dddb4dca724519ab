// A reloaded `output.displays` taken up by the running compositor, output by output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::put;
using testing::run_program;
using testing::RunningCompositor;
using testing::TempFolder;

using testing::occurrences;

// The text goes to a sibling ".next" file and is renamed over the config, so the replacement
// appears in one step and a half-written file is never seen at the watched path.
void save(const std::string& path, const std::string& text) {
    put(path + ".next", text);
    std::filesystem::rename(path + ".next", path);
}

TEST(DesktopReload, OutputsKeepTheirNameAcrossAReloadAndTheOthersComeAndGo) {
    TempFolder folder;
    const std::string config = folder.at("config.json");
    // Output "a" is 800x600 and "b" is 640x480 placed right of it.
    put(config, R"({"output":{"displays":[{"name":"a","size":[800,600]},{"name":"b","size":[640,480],"position":[800,0]}]}})");
    RunningCompositor compositor(folder);
    compositor.start({"--config", config});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    const auto info = [&] { return run_program({"wayland-info"}, compositor.client_environment()).output; };
    const std::string before = info();
    EXPECT_NE(before.find("name: a"), std::string::npos) << before;
    EXPECT_NE(before.find("name: b"), std::string::npos) << before;

    // "a" stays but grows to 1024x768, "b" is dropped and "c" is new, which the log reports as two
    // displays and one retired.
    save(config, R"({"output":{"displays":[{"name":"a","size":[1024,768]},{"name":"c","size":[640,480],"position":[1024,0]}]}})");
    ASSERT_TRUE(compositor.log_shows("taking up a reloaded desktop displays=2 retired=1")) << compositor.log();
    const std::string after = info();
    EXPECT_NE(after.find("name: a"), std::string::npos) << after;
    EXPECT_NE(after.find("width: 1024 px, height: 768 px"), std::string::npos) << after;
    EXPECT_NE(after.find("name: c"), std::string::npos) << after;
    // "b" must no longer be advertised after the reload.
    EXPECT_EQ(after.find("name: b"), std::string::npos) << after;

    // An edit that leaves the displays alone takes nothing up.
    save(config, R"({"output":{"displays":[{"name":"a","size":[1024,768]},{"name":"c","size":[640,480],"position":[1024,0]}]},"lock":{"pam_service":"login"}})");
    ASSERT_TRUE(compositor.log_shows("taking up a reloaded lock")) << compositor.log();
    // Only the first reload logged a desktop take-up: the lock-only edit left the displays
    // unchanged, so the count stays at 1.
    EXPECT_EQ(occurrences(compositor.log(), "taking up a reloaded desktop"), 1u);
}

}  // namespace
}  // namespace velmora::compositor
