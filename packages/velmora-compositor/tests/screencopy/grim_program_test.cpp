#include <gtest/gtest.h>

#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using testing::run_program;
using testing::RunningCompositor;
using testing::TempFolder;

// grim copies whole outputs through wlr-screencopy at version 1. With neither an engine nor
// the test pattern there is nothing to shoot: the cast service says so and grim gives up.
// Needs the cast service's start-up, which serves screen copy.
TEST(ScreenCopyProgram, DISABLED_GrimFailsToCopyWhenNothingCapturesTheDesktop) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published());
    const auto ran = run_program({"grim", "-t", "ppm", folder.at("shot.ppm")}, compositor.client_environment());
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.output.find("failed to copy output velmora-0"), std::string::npos) << ran.output;
    EXPECT_TRUE(compositor.log_shows("a screencopy frame could not be copied")) << compositor.log();
    EXPECT_TRUE(compositor.log_shows("no engine is connected to capture the desktop")) << compositor.log();
    EXPECT_TRUE(compositor.running());
}

}  // namespace
}  // namespace velmora::compositor
