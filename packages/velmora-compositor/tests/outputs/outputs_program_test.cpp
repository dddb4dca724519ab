// The desktop's outputs as wayland-info sees them on the running compositor, and how the
// shell's device pixel ratio and desktop size change them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;
using testing::run_program;

// A page sends this first so the compositor greets it; the tests below check that the greeting is
// not empty.
constexpr const char* hello = R"({"type":"hello","protocol_version":1})";

// folder_ is declared before compositor_, so the folder exists before the compositor is built on
// it and is destroyed only after the compositor.
class OutputsProgramTest : public ::testing::Test {
protected:
    // The extra environment entries are passed to the compositor, as the vendor-table test does
    // with VELMORA_PNP_IDS.
    void start(std::vector<std::string> environment = {}) {
        compositor_.start({}, std::move(environment));
        ASSERT_TRUE(compositor_.published()) << compositor_.log();
    }
    std::string info() { return run_program({"wayland-info"}, compositor_.client_environment()).output; }
    // wayland-info until it shows the text, for changes the loop takes up a moment later.
    bool info_shows(const std::string& text) {
        // Polls wayland-info until the text appears or eventually gives up, for changes the
        // compositor applies a moment after a page message.
        return testing::eventually([&] { return info().find(text) != std::string::npos; });
    }

    TempFolder folder_;
    RunningCompositor compositor_{folder_};
};

TEST_F(OutputsProgramTest, TheDefaultOutputFollowsThePagesPixelRatio) {
    start();
    const std::string first = info();
    EXPECT_NE(first.find("name: velmora-0"), std::string::npos) << first;
    EXPECT_NE(first.find("make: 'Velmora', model: 'Virtual'"), std::string::npos) << first;
    // With no page yet, the single virtual output is 1280x800.
    EXPECT_NE(first.find("width: 1280 px, height: 800 px"), std::string::npos) << first;

    ChromePage page(compositor_.chrome_socket());
    page.say(hello);
    ASSERT_FALSE(page.greeting().empty()) << compositor_.log();
    page.say(R"({"type":"set_device_pixel_ratio","ratio":2.0})");
    // A ratio of 2 doubles the output in pixels: 1280x800 becomes 2560x1600.
    EXPECT_TRUE(info_shows("width: 2560 px, height: 1600 px")) << info();
    // Lines are gathered up to the first "displays" message and then until the page goes quiet;
    // exactly one "displays" line means the ratio change was announced once, and the output keeps
    // its name.
    auto told = page.lines_through("displays");
    for (auto& rest : page.lines_until_quiet()) told.push_back(std::move(rest));
    int displays = 0;
    for (const auto& line : told) displays += testing::type_of(line) == "displays" ? 1 : 0;
    EXPECT_EQ(displays, 1);
    EXPECT_NE(info().find("name: velmora-0"), std::string::npos);
}

TEST_F(OutputsProgramTest, ADesktopSizeThatCannotBeLaidOutIsRefused) {
    start();
    ChromePage page(compositor_.chrome_socket());
    page.say(hello);
    ASSERT_FALSE(page.greeting().empty()) << compositor_.log();
    page.say(R"({"type":"set_device_pixel_ratio","ratio":2.0})");
    EXPECT_TRUE(info_shows("width: 2560 px, height: 1600 px")) << compositor_.log();
    // Not positive, or too wide once it is times the scale of 2.
    page.say(R"({"type":"set_desktop_size","size":[-5,600]})");
    page.say(R"({"type":"set_desktop_size","size":[0,600]})");
    page.say(R"({"type":"set_desktop_size","size":[2147483647,600]})");
    // Only this size is taken up: 1000x700 at scale 2 gives 2000x1400 pixels.
    page.say(R"({"type":"set_desktop_size","size":[1000,700]})");
    EXPECT_TRUE(info_shows("width: 2000 px, height: 1400 px")) << compositor_.log();
    // Each refused width is logged on its own, and the compositor is still running afterward.
    for (const std::string width : {"-5", "0", "2147483647"})
        EXPECT_TRUE(compositor_.log_shows("refusing a desktop size that cannot be laid out width=" + width)) << width;
    EXPECT_TRUE(compositor_.running());
}

TEST_F(OutputsProgramTest, AMissingVendorTableIsOnlyAWarning) {
    // The table has comments only, so it names no vendors; the compositor logs that and keeps
    // running.
    start({"VELMORA_PNP_IDS=" + (std::filesystem::path(VELMORA_SOURCE_DIR) / "packages/velmora-compositor/tests/outputs/fixtures" / "comments-only.ids").string()});
    EXPECT_TRUE(compositor_.log_shows("names no vendors at all"));
    EXPECT_TRUE(compositor_.running());
}

}  // namespace
}  // namespace velmora::compositor
