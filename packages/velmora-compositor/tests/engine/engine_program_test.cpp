// The compositor program joining the stand-in engine: a start-up that cannot join ends with the
// join's error, and a joined engine gets the displays and pointer bindings and its thread raised.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_compositor.hpp"
#include "support/running_compositor.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::RunningCompositor;
using testing::TempFolder;

TEST(EngineProgram, ABrokerThatIsNotThereEndsStartUp) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    const std::string socket = folder.at("broker");
    compositor.start({"--engine-socket", socket}, {testing::engine_library_path()});
    EXPECT_EQ(compositor.wait(), 1);
    EXPECT_NE(compositor.log().find("velmora-compositor: libvelmora_engine.so would not join the browser at " + socket +
                                    ": the engine is not running, or it was started without --velmora-broker-socket=" +
                                    socket + "\n"),
              std::string::npos)
        << compositor.log();
}

TEST(EngineProgram, AJoinedEngineGetsTheDisplaysAndPointersAndItsThreadRaised) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    auto& broker = started.value();
    TempFolder folder;
    testing::put(folder.at("config.json"),
                 R"({"input": {"pointers": [{"device": "touchpad", "display": "Dell"}, {"device": "pen", "display": "DP-1"},
                                          {"device": "mouse", "display": "drm-5"}]},
                     "output": {"profiles": [{"name": "desk", "displays": [{"display": "Dell"}]}]}})");
    RunningCompositor compositor(folder);
    compositor.start({"--engine-socket", broker.socket().string(), "--config", folder.at("config.json")},
                     {testing::engine_library_path()});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    EXPECT_TRUE(compositor.log_shows("raised the thread thread=\"velmora-engine\"")) << compositor.log();
    ASSERT_TRUE(broker.wait_for("connected"));

    const stand_in::BrokerDisplay display{
        .id = 5, .name = "Dell", .x = 0, .y = 0, .width = 1920, .height = 1080, .connector = "DP-1"};
    ASSERT_TRUE(broker.send_displays({&display, 1}, true));
    auto pointers = broker.wait_for("pointers_configured");
    ASSERT_TRUE(pointers) << compositor.log();
    // A monitor is named as the screens and profiles name it, by its name or its "drm-" id; its
    // connector is no name of a monitor the engine names.
    const auto& bound = pointers->find("pointers")->as_array();
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(stand_in::text_in(bound[0], "device"), "touchpad");
    EXPECT_EQ(stand_in::number_in(bound[0], "display"), 5u);
    EXPECT_EQ(stand_in::text_in(bound[1], "device"), "mouse");
    EXPECT_EQ(stand_in::number_in(bound[1], "display"), 5u);
    auto displays = broker.wait_for("displays_configured");
    ASSERT_TRUE(displays) << compositor.log();
    EXPECT_EQ(stand_in::number_in(displays->find("displays")->as_array().at(0), "id"), 5u);
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
