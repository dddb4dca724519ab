// The probes on shown frames against the stand-in engine's answers.
#include <gtest/gtest.h>

#include "support/engine_helpers.hpp"
#include "velmora/compositor/engine/spike_probes.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::EngineFrames;

// Collects the captured log messages in order.
std::vector<std::string> messages(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& event : capture.events()) out.push_back(event.message);
    return out;
}

// Lets the next probe run as if the throttles had passed.
void later(Frames& frames, std::chrono::seconds by) {
    // Moves back only the timestamps that are set; an unset one stays empty.
    if (frames.probes.last_probe) *frames.probes.last_probe -= by;
    if (frames.probes.last_colour_pass) *frames.probes.last_colour_pass -= by;
}

TEST(SpikeProbes, AFirstFrameIsNotedOnceUntilTheWindowIsForgotten) {
    log::Capture capture;
    EngineFrames engine;
    const SpikeSettings none;
    // The second frame of the same window is not noted. After forget the next frame is noted
    // again, making two notes.
    frame_shown(*engine.frames, "app-1", none);
    frame_shown(*engine.frames, "app-1", none);
    forget(*engine.frames, "app-1");
    frame_shown(*engine.frames, "app-1", none);
    int noted = 0;
    for (const auto& message : messages(capture)) noted += message == "the engine took this app's first frame";
    EXPECT_EQ(noted, 2);
}

TEST(SpikeProbes, PointsAreReadAndARefusedPointIsExplainedOnce) {
    EngineFrames engine;
    SpikeSettings settings;
    settings.probe_points = {{10, 20}};
    // The broker is told that the next sample_pixel answers yes with this color.
    ASSERT_TRUE(engine.broker->command("answer sample_pixel 1 4279383126"));  // 0xFF123456
    {
        log::Capture capture;
        frame_shown(*engine.frames, "app-1", settings);
        // The color is logged as #AARRGGBB, alpha first.
        EXPECT_EQ(messages(capture).back(), "engine drew #FF123456 at (10,20) of the browser's window");
    }
    ASSERT_TRUE(engine.broker->command("answer sample_pixel 0 0"));
    ASSERT_TRUE(engine.broker->command("answer sample_center 1 255"));
    log::Capture capture;
    // A refused point with an answered center is explained. The second frame, past the throttle,
    // adds nothing, so there is only one message.
    frame_shown(*engine.frames, "app-1", settings);
    later(*engine.frames, 1s);
    frame_shown(*engine.frames, "app-1", settings);
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].message,
              "the probe refused this point but answered for the window's center, so the browser is drawing and this "
              "point is outside its window");
    // The center's answer, 255, is logged in the last field as an eight-digit color.
    EXPECT_EQ(capture.events()[0].fields.back().value, "#000000FF");
}

TEST(SpikeProbes, TheColourSearchStopsOnceEveryColourHeldStill) {
    log::Capture capture;
    EngineFrames engine;
    SpikeSettings settings;
    settings.find_colors = {0xffff0000u};
    // The answer places the color in a box at (5,6), 7x8, within an 800x600 window.
    ASSERT_TRUE(engine.broker->command("answer find_color 1 5 6 7 8 800 600"));
    // Over three passes 3 s apart, the found message and the settled message each appear only
    // once.
    for (int pass = 0; pass < 3; ++pass) {
        frame_shown(*engine.frames, "app-1", settings);
        later(*engine.frames, 3s);
    }
    const auto said = messages(capture);
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "engine found #FFFF0000 over (5,6) 7x8 of the browser's 800x600 window"),
              1);
    EXPECT_EQ(std::count(said.begin(), said.end(), "engine settled: every color it was looking for held still"), 1);
    // Once the search is over, it is marked over in the frames' probe state.
    EXPECT_TRUE(engine.frames->probes.colour_search_over);
}

}  // namespace
}  // namespace velmora::compositor
