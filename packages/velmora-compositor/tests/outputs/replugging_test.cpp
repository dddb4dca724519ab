// Desktops laid over the displays the engine reports.
#include <gtest/gtest.h>

#include <cstring>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"

namespace velmora::compositor {
namespace {

// Every monitor is 1920x1080 at refresh 60000 and 600x340 mm. The placement holds x in its first
// four bytes and y in the next four, copied as native 32-bit integers.
Display monitor(std::uint64_t id, std::string name, std::int32_t x, std::int32_t y) {
    Display display{.name = std::move(name), .connector = "", .id = id, .width = 1920, .height = 1080, .refresh = 60000};
    std::memcpy(display.placement.data(), &x, 4);
    std::memcpy(display.placement.data() + 4, &y, 4);
    const std::int32_t millimetres[2] = {600, 340};
    std::memcpy(display.physical.data(), millimetres, 8);
    return display;
}

// Only "ABC" is known, so "abc Panel 7 1234" spells as "Example Corp Panel 7 1234" and other
// prefixes are left as they are.
const pnp_ids::Vendors vendors(std::unordered_map<std::string, std::string>{{"ABC", "Example Corp"}});

// A successful result holds an optional layout; a failure is recorded through EXPECT, and both a
// failure and an empty success come back as nullopt.
std::optional<Screens> replugged(std::size_t in_force, const std::vector<Display>& displays,
                                 const config::OutputConfig& output = {}) {
    auto result = Screens::replugged_into(in_force, displays, output, vendors);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : std::nullopt;
}

TEST(Replugging, WithoutAProfileTheScreensStandWhereTheEnginePutThem) {
    const std::vector<Display> row = {monitor(1, "abc Panel 7 1234", 0, 0), monitor(2, "", 1920, 0)};
    const auto screens = replugged(0, row);
    ASSERT_TRUE(screens);
    // Side by side at x 0 and 1920, the two monitors give a 3840x1080 desktop.
    EXPECT_EQ(screens->size, (Extent{3840, 1080}));
    ASSERT_EQ(screens->advertised.size(), 2u);
    const Advertised& first = screens->advertised[0];
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.name, "drm-1");
    EXPECT_EQ(first.description, "Example Corp Panel 7 1234");
    EXPECT_EQ(first.physical_size, (Extent{600, 340}));
    EXPECT_EQ(first.refresh, 60000);
    EXPECT_EQ(screens->advertised[1].position, (Point{1920, 0}));
    // Without a profile, no connector settings go back to the engine.
    EXPECT_TRUE(screens->connectors.empty());

    // Mirrored monitors overlap: nothing to adopt unless a profile laid out the desktop in force.
    const std::vector<Display> mirrored = {monitor(1, "", 0, 0), monitor(2, "", 0, 0)};
    // Two monitors at the same origin overlap: with a first argument of 0 nothing is adopted, with
    // 2 the pair is kept as a 1920x1080 desktop that still advertises both.
    EXPECT_FALSE(replugged(0, mirrored));
    const auto kept = replugged(2, mirrored);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size, (Extent{1920, 1080}));
    EXPECT_EQ(kept->advertised.size(), 2u);

    // An empty display list adopts nothing.
    EXPECT_FALSE(replugged(0, {}));
}

TEST(Replugging, AMatchingProfilePlacesTheScreensAndTellsTheConnectors) {
    config::OutputConfig output;
    // The first monitor is matched by its spelled name at scale 1.5; drm-2 is matched by its
    // id-based name and switched off.
    output.profiles = {config::Profile{
        "desk", {config::DisplayPlacement{.display = "Example Corp Panel 7 1234", .scale = 1.5},
                 config::DisplayPlacement{.display = "drm-2", .enabled = false}}}};
    const auto screens = replugged(0, {monitor(1, "abc Panel 7 1234", 0, 0), monitor(2, "", 1920, 0)}, output);
    ASSERT_TRUE(screens);
    ASSERT_EQ(screens->advertised.size(), 1u);
    const Advertised& only = screens->advertised[0];
    EXPECT_EQ(only.name, "drm-1");
    EXPECT_EQ(only.scale, 1.5);
    // Logical size is the mode divided by the scale: 1920/1.5 = 1280 and 1080/1.5 = 720. The
    // desktop covers only the enabled screen.
    EXPECT_EQ(only.size, (Extent{1280, 720}));
    EXPECT_EQ(only.mode, (Extent{1920, 1080}));
    EXPECT_EQ(screens->size, (Extent{1280, 720}));
    // Both monitors get a connector entry in engine order; the disabled one has no mode.
    ASSERT_EQ(screens->connectors.size(), 2u);
    EXPECT_EQ(screens->connectors[0].id, 1u);
    EXPECT_TRUE(screens->connectors[0].enabled);
    EXPECT_EQ(screens->connectors[0].scale, 1.5);
    EXPECT_EQ(screens->connectors[1].id, 2u);
    EXPECT_FALSE(screens->connectors[1].enabled);
    EXPECT_FALSE(screens->connectors[1].mode);
}

TEST(Replugging, ADescribedDesktopOrAProfileThatCannotBeLaidOutAdoptsNothing) {
    config::OutputConfig described;
    described.displays = {config::DisplayConfig{.name = "a", .position = {}, .scale = 1, .size = {800, 600}}};
    // When the configuration describes its own displays, nothing is adopted from the engine's
    // monitors.
    EXPECT_FALSE(replugged(0, {monitor(1, "", 0, 0)}, described));

    config::OutputConfig impossible;
    impossible.profiles = {config::Profile{"p", {config::DisplayPlacement{.display = "drm-1", .scale = 5000}}}};
    // A profile that cannot be laid out returns an error message rather than an empty result,
    // which is why the wrapper is bypassed here.
    auto failed = Screens::replugged_into(0, {monitor(1, "", 0, 0)}, impossible, vendors);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("output profile p scales drm-1 by 5000"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace velmora::compositor
