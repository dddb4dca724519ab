/*
 * Checks how displays are named and spelled. display_name yields the connector only when the
 * engine's name is empty and the connector is not; otherwise it yields "drm-" and the id, and
 * id_of maps either form back to the id. connected turns displays into monitor records holding the
 * id-based name, the raw name, the mode, and a spelling whose lowercase "abc" prefix the vendor
 * table turns into "Example Corp". A prefix absent from the table spells as empty.
 */
#include "velmora/compositor/outputs/display_names.hpp"

#include <gtest/gtest.h>

namespace velmora::compositor::screens {
namespace {

TEST(DisplayNames, TheConnectorOnlyWhenTheEngineGivesNoMonitorName) {
    const std::vector<Display> displays = {
        Display{.name = "XYZ Panel 1", .connector = "DP-1", .id = 3},
        Display{.name = "", .connector = "DP-2", .id = 4},
        Display{.name = "", .connector = "", .id = 5},
    };
    EXPECT_EQ(display_name(displays[0]), "drm-3");
    EXPECT_EQ(display_name(displays[1]), "DP-2");
    EXPECT_EQ(display_name(displays[2]), "drm-5");
    EXPECT_EQ(id_of("DP-2", displays), 4u);
    EXPECT_EQ(id_of("drm-5", displays), 5u);
}

TEST(DisplayNames, ConnectedMonitorsCarryBothSpellings) {
    const pnp_ids::Vendors vendors(std::unordered_map<std::string, std::string>{{"ABC", "Example Corp"}});
    const std::vector<Display> displays = {
        Display{.name = "abc Panel 7 1234", .connector = "", .id = 1, .width = 1920, .height = 1080},
        Display{.name = "QQQ Panel", .connector = "", .id = 2, .width = 800, .height = 600},
    };
    const auto monitors = connected(displays, vendors);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].id, "drm-1");
    EXPECT_EQ(monitors[0].name, "abc Panel 7 1234");
    EXPECT_EQ(monitors[0].spelled_name, "Example Corp Panel 7 1234");
    EXPECT_EQ(monitors[0].mode, (config::Size{1920, 1080}));
    EXPECT_EQ(monitors[1].spelled_name, "");
}

}  // namespace
}  // namespace velmora::compositor::screens
