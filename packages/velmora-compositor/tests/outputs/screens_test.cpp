/*
 * Checks the screens the compositor advertises, built either from one window (a single screen
 * named velmora-0) or from a desktop config (one screen per display, in config order). The tests
 * then ask the built value which screens a window's bounds enter, which screen holds most of it
 * and which scale it should prefer. A last test checks mode_fits and whole_ratio, which keep pixel
 * sizes within a 32-bit signed coordinate.
 */
#include "velmora/compositor/outputs/screens.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "velmora/wayland/output.hpp"

namespace velmora::compositor {
namespace {

// Two 1000x800 displays side by side, left at x 0 with scale 1 and right at x 1000 with scale 2,
// filling a 2000x800 desktop.
Screens side_by_side() {
    config::Desktop desktop{.displays = {{"left", {0, 0}, {1000, 800}, 1}, {"right", {1000, 0}, {1000, 800}, 2}},
                            .width = 2000,
                            .height = 800};
    return Screens::described(desktop);
}

TEST(Screens, AWindowFollowingScreenHasItsModeInPixels) {
    // A 1000x700 window at scale 2 gives a pixel mode of 1000*2 by 700*2, 2000x1400, while size
    // keeps the unscaled 1000x700.
    const Screens screens = Screens::following_the_window(1000, 700, 2);
    ASSERT_EQ(screens.advertised.size(), 1u);
    const Advertised& screen = screens.advertised.front();
    EXPECT_EQ(screen.name, "velmora-0");
    EXPECT_EQ(screen.mode, (Extent{2000, 1400}));
    EXPECT_EQ(screen.size, (Extent{1000, 700}));
    EXPECT_TRUE(screens.follows_window);
    EXPECT_TRUE(screens.connectors.empty());
    const protocol::DisplayInfo told = screen.described();
    EXPECT_EQ(told.scale, 2u);
    EXPECT_EQ(told.mode, (std::array<std::uint32_t, 2>{2000, 1400}));
}

TEST(Screens, ADescribedDesktopKeepsTheConfigsOrderAndWholeScales) {
    const Screens screens = side_by_side();
    ASSERT_EQ(screens.advertised.size(), 2u);
    EXPECT_EQ(screens.advertised[1].name, "right");
    EXPECT_EQ(screens.advertised[1].position, (Point{1000, 0}));
    // The mode is the display's 1000x800 times its whole scale 2.
    EXPECT_EQ(screens.advertised[1].mode, (Extent{2000, 1600}));
    EXPECT_EQ(screens.size, (Extent{2000, 800}));
    EXPECT_FALSE(screens.follows_window);
    // Of the scales 1 and 2, the larger wins.
    EXPECT_EQ(screens.largest_scale(), 2.0);
}

TEST(Screens, WindowsEnterTheScreensTheyOverlap) {
    const Screens screens = side_by_side();
    // Each case pairs a window rectangle with one flag per screen, in config order; the last two
    // numbers of a rectangle act as right and bottom edges, since 1000 only touches the right
    // screen that starts at x 1000.
    const std::vector<std::pair<std::optional<Bounds>, std::vector<bool>>> cases = {
        {std::nullopt, {true, true}},
        {Bounds{10, 10, 500, 500}, {true, false}},
        // Touching the neighbour's left edge is not entering it.
        {Bounds{10, 10, 1000, 500}, {true, false}},
        {Bounds{900, 10, 1100, 500}, {true, true}},
        // Off every screen counts as on all of them.
        {Bounds{5000, 5000, 6000, 6000}, {true, true}},
    };
    for (const auto& [bounds, entered] : cases) EXPECT_EQ(screens.entered_by(bounds), entered);
}

TEST(Screens, TheScreenHoldingMostOfAWindowTheLaterOnATie) {
    const Screens screens = side_by_side();
    // From 900 to 1100 the window has 100 columns on each screen; the tie goes to the later
    // screen, right.
    EXPECT_EQ(screens.holding_most_of(Bounds{900, 0, 1100, 100})->name, "right");
    // From 800 to 1100 the left screen holds 200 columns against the right's 100.
    EXPECT_EQ(screens.holding_most_of(Bounds{800, 0, 1100, 100})->name, "left");
    EXPECT_FALSE(screens.holding_most_of(Bounds{5000, 0, 5100, 100}).has_value());
}

TEST(Screens, AWindowPrefersTheScaleOfTheScreenHoldingMostOfIt) {
    config::Desktop desktop{.displays = {{"left", {0, 0}, {1000, 800}, 1}, {"right", {1000, 0}, {1000, 800}, 2}},
                            .width = 2000,
                            .height = 800};
    Screens screens = Screens::described(desktop);
    // The advertised screens can be changed after they are built, so the left screen's scale can
    // be made fractional here.
    screens.advertised[0].scale = 1.5;
    // The rectangle lies wholly on the left screen, so its 1.5 is preferred; in 120ths that is
    // 1.5*120 = 180.
    EXPECT_EQ(wayland::OutputScale(screens.preferred_scale(Bounds{0, 0, 600, 600})).preferred_120(), 180u);
    // 100 columns on the left against 900 on the right, so the right's 2.0.
    EXPECT_EQ(screens.preferred_scale(Bounds{900, 0, 1900, 100}), 2.0);
    // Off every screen, or with no rectangle: the largest scale.
    EXPECT_EQ(screens.preferred_scale(Bounds{5000, 0, 5100, 100}), 2.0);
    // With no rectangle the larger of 1.5 and 2.0 is used.
    EXPECT_EQ(screens.preferred_scale(std::nullopt), 2.0);
}

TEST(Screens, OnlySizesWhosePixelsFitACoordinateCanBeLaidOut) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    EXPECT_TRUE(mode_fits(1280, 800, 2));
    EXPECT_TRUE(mode_fits(most, 1, 1));
    // Twice the largest 32-bit value does not fit a coordinate, though the same width at scale 1
    // does.
    EXPECT_FALSE(mode_fits(most, 1, 2));
    EXPECT_FALSE(mode_fits(-1, 800, 1));
    // A zero scale is refused, as is a negative width in the line above.
    EXPECT_FALSE(mode_fits(1280, 800, 0));
    // The largest unsigned 32-bit value comes back as the largest signed one.
    EXPECT_EQ(whole_ratio(4294967295u), most);
}

}  // namespace
}  // namespace velmora::compositor
