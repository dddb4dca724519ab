#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using testing::run_program;
using testing::RunningCompositor;
using testing::TempFolder;

// grim copies whole outputs through wlr-screencopy at version 1. With neither an engine nor
// the test pattern there is nothing to shoot: the cast service says so and grim gives up.
TEST(ScreenCopyProgram, GrimFailsToCopyWhenNothingCapturesTheDesktop) {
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

// With the test pattern as the capturer, grim gets the whole output in the pattern's colour.
TEST(ScreenCopyProgram, GrimCopiesTheTestPattern) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({}, {"VELMORA_CAST_TEST_PATTERN="});
    ASSERT_TRUE(compositor.published());
    const auto ran = run_program({"grim", "-t", "ppm", folder.at("shot.ppm")}, compositor.client_environment());
    ASSERT_EQ(ran.status, 0) << ran.output << compositor.log();
    std::ifstream file(folder.at("shot.ppm"), std::ios::binary);
    const std::string ppm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n1280 800\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 1280u * 800u * 3u);
    for (std::size_t at = header.size(); at < ppm.size(); at += 3)
        ASSERT_EQ(ppm.substr(at, 3), std::string("\x60\x40\x20")) << "at byte " << at;
}

}  // namespace
}  // namespace velmora::compositor
