// Monitors the engine reports, laid out by the configuration's profile and advertised with
// their vendors spelled out; a client on a screen of scale 1.5 is asked to draw at 180/120.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_compositor.hpp"
#include "support/probe_client.hpp"
#include "support/running_compositor.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::ProbeClient;
using testing::RunningCompositor;
using testing::TempFolder;

TEST(OutputsReplug, AProfiledMonitorIsAdvertisedWithItsVendorAndFractionalScale) {
    auto started = stand_in::EngineBroker::start();
    // Starting the broker returns either the broker or an error message, shown if the assertion
    // fails.
    ASSERT_TRUE(started) << started.error();
    auto& broker = started.value();
    TempFolder folder;
    const std::string config = folder.at("config.json");
    // The profile names the monitor by its spelled-out vendor name, so it matches only once the
    // pnp.ids fixture turns "abc" into "Example Corp".
    testing::put(config, R"({"output": {"profiles": [{"name": "desk", "displays": [
        {"display": "Example Corp Panel 7 1234", "scale": 1.5}]}]}})");
    RunningCompositor compositor(folder);
    const auto fixtures = std::filesystem::path(VELMORA_SOURCE_DIR) / "packages/velmora-compositor/tests/outputs/fixtures";
    compositor.start({"--engine-socket", broker.socket().string(), "--config", config},
                     {testing::engine_library_path(),
                      "VELMORA_PNP_IDS=" + (fixtures / "pnp.ids").string()});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    // The broker reports "connected" once the compositor has reached its socket; displays sent
    // before that would have no receiver.
    ASSERT_TRUE(broker.wait_for("connected"));

    // The engine reports a name as well as connector DP-1, so the output is called drm-7, not
    // DP-1.
    const stand_in::BrokerDisplay monitor{.id = 7, .name = "abc Panel 7 1234", .width = 1920, .height = 1080,
                                          .physical_width_mm = 600, .physical_height_mm = 340, .connector = "DP-1"};
    ASSERT_TRUE(broker.send_displays({&monitor, 1}, true));
    const auto configured = broker.wait_for("displays_configured");
    ASSERT_TRUE(configured) << compositor.log();
    // The compositor answers with the layout it chose; the one entry carries id 7 and first_flag
    // 1.
    const auto& told = configured->find("displays")->as_array();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(stand_in::number_in(told[0], "id"), 7u);
    EXPECT_EQ(stand_in::number_in(told[0], "first_flag"), 1u);

    const std::string info = testing::run_program({"wayland-info"}, compositor.client_environment()).output;
    EXPECT_NE(info.find("name: drm-7"), std::string::npos) << info;
    // The model is the vendor-spelled name, and the default velmora-0 output is no longer
    // advertised.
    EXPECT_NE(info.find("make: 'Velmora', model: 'Example Corp Panel 7 1234'"), std::string::npos) << info;
    EXPECT_NE(info.find("width: 1920 px, height: 1080 px"), std::string::npos) << info;
    EXPECT_EQ(info.find("velmora-0"), std::string::npos) << info;

    ProbeClient probe(folder, compositor.client_environment());
    ASSERT_TRUE(probe.started());
    // A scale of 1.5 is sent to clients in 120ths: 1.5 × 120 = 180.
    EXPECT_TRUE(probe.shows("preferred_scale 180")) << probe.output() << compositor.log();
    EXPECT_TRUE(probe.shows("enter drm-7")) << probe.output();
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
