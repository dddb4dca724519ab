// Where a popup goes: the display it must keep to, seen from its parent's window geometry, and
// its positioner's rectangle kept inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/compositor/windows/popups.hpp"

namespace velmora::compositor {
namespace {

using wayland::Rect;

// Builds an Advertised display from just its top-left corner and its size, the only fields these
// cases set.
Advertised display_at(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    Advertised display;
    display.position = {x, y};
    display.size = {width, height};
    return display;
}

TEST(PopupPlacement, TheDisplayIsSeenFromTheParentsGeometry) {
    // Expected when the negated window coordinate leaves the int32 range: an x of -1e12 becomes
    // +1e12 and holds at most, and a y of 1e12 holds at least.
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* what;
        Advertised display;
        Bounds window;
        wayland::Point offset;
        Rect target;
    };
    // Each target is the display moved by minus the window's corner and minus the offset; 100.5
    // becomes -100.5 and rounds to -101, while -0.5 becomes 0.5 and rounds to 1.
    const Case cases[] = {
        {"a window on the first display", display_at(0, 0, 1920, 1080), {100, 50, 500, 450}, {}, {-100, -50, 1920, 1080}},
        {"a menu of a menu lies further in", display_at(0, 0, 1920, 1080), {100, 50, 500, 450}, {10, 20},
         {-110, -70, 1920, 1080}},
        {"a second display to the right", display_at(1920, 0, 1280, 1024), {2000, 10, 2400, 300}, {},
         {-80, -10, 1280, 1024}},
        {"halves round away from zero", display_at(0, 0, 800, 600), {100.5, -0.5, 300, 300}, {}, {-101, 1, 800, 600}},
        {"not a number is 0", display_at(0, 0, 800, 600), {std::nan(""), 0, 1, 1}, {}, {0, 0, 800, 600}},
        {"far windows hold to the coordinate range", display_at(0, 0, 800, 600), {-1e12, 1e12, 0, 0}, {},
         {most, least, 800, 600}},
    };
    // The streamed text names the failing case in the assertion message.
    for (const Case& c : cases)
        EXPECT_EQ(popups::screen_target(c.display, c.window, c.offset), c.target) << c.what;
}

// The desk comes out as (-100, -50, 1920, 1080) in the parent's coordinates, so its right edge
// lies at 1820 and its bottom at 1030.
TEST(PopupPlacement, APopupIsKeptOnTheDisplayItsRulesAllow) {
    // The parent's window lies at (100, 50) on a 1920 × 1080 desk.
    const Rect desk = popups::screen_target(display_at(0, 0, 1920, 1080), {100, 50, 600, 450}, {});
    // Anchor and gravity share one edge, so the 200 × 100 popup starts at that corner of its
    // anchor rectangle.
    const auto menu = [](Rect anchor, wayland::Edges anchor_edge, std::uint32_t rules) {
        wayland::Positioner positioner;
        positioner.size = {200, 100};
        positioner.anchor_rect = anchor;
        positioner.anchor = anchor_edge;
        positioner.gravity = anchor_edge;
        positioner.constraint_adjustment = rules;
        positioner.complete = true;
        return positioner;
    };
    namespace adjust = wayland::adjust;
    struct Case {
        const char* what;
        wayland::Positioner positioner;
        std::optional<Rect> target;
        Rect placed;
    };
    // The anchor (1800, 10, 10, 10) puts the popup at (1810, 20), ending at 2010, past 1820, so
    // sliding gives 1820 - 200 = 1620. The second popup, at 1020, would end at 1120, past 1030, so
    // it flips to 1000 - 100 = 900.
    const Case cases[] = {
        {"past the right edge, slid back in",
         menu({1800, 10, 10, 10}, wayland::Edges::bottom_right, adjust::slide_x | adjust::slide_y), desk,
         {1620, 20, 200, 100}},
        {"past the bottom edge, flipped above its anchor",
         menu({10, 1000, 10, 20}, wayland::Edges::bottom_right, adjust::flip_y), desk, {20, 900, 200, 100}},
        {"without rules it stays where its anchor puts it", menu({1800, 10, 10, 10}, wayland::Edges::bottom_right, 0),
         desk, {1810, 20, 200, 100}},
        {"without a display only the anchor counts",
         menu({1800, 10, 10, 10}, wayland::Edges::bottom_right, adjust::slide_x), std::nullopt, {1810, 20, 200, 100}},
    };
    for (const Case& c : cases) EXPECT_EQ(popups::placed_within(c.positioner, c.target), c.placed) << c.what;
}

}  // namespace
}  // namespace velmora::compositor
