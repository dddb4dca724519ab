// Emulated events placed on a desk of the test's own: where the pointer lands, which window
// gets it, and what a source lets go of.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/eis/translation.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"

namespace velmora::compositor::eis {
namespace {

namespace cr = client_request;
using translation::Input;
using translation::Requests;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Point = std::pair<double, double>;

// Builds a display rectangle in desk coordinates from its top left corner and size.
desk::Display display(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    return desk::Display{.x = x, .y = y, .width = width, .height = height};
}
// Builds a window box by its left, top, right and bottom edges; it is unfocused unless asked,
// which matters only where overlapping windows compete for the pointer.
desk::DeskWindow window(std::string app_id, double left, double top, double right, double bottom,
                        bool focused = false) {
    return desk::DeskWindow{
        .app_id = std::move(app_id), .left = left, .top = top, .right = right, .bottom = bottom, .focused = focused};
}
// A motion request as translation sends it, with x and y local to the window's top left corner and
// moved set.
ClientRequest translation_motion(std::string app_id, double x, double y) {
    return cr::PointerMotion{.app_id = std::move(app_id), .x = x, .y = y, .moved = true};
}
ClientRequest translation_button(std::uint32_t code, bool pressed) { return cr::PointerButton{.button = code, .pressed = pressed}; }
ClientRequest translation_key(std::uint32_t code, bool pressed) { return cr::Key{.keycode = code, .pressed = pressed}; }

// A single 1920 by 1080 display at the origin with no windows, so relative motion on it changes
// the pointer but never sends a request.
const desk::Desk lone{.displays = {display(0, 0, 1920, 1080)}};
// Side by side, the second one shorter.
const desk::Desk pair{.displays = {display(0, 0, 1920, 1080), display(1920, 0, 1280, 800)}};

// The first relative motion starts from the first display's centre, for example (960, 540) plus
// (10, 0) gives (970, 540). A point pushed off the desk is clamped to the last pixel inside the
// display it was on: 1900 + 50 becomes 1919, and on the shorter second display y 700 + 200 becomes
// 799. A point that crosses into the neighbouring display keeps moving.
TEST(Translation, RelativeMotionStartsAtTheFirstDisplaysCentreAndIsClampedIntoTheDisplayItLeft) {
    struct Case {
        const char* name;
        desk::Desk desk;
        std::optional<Point> from;
        double dx, dy;
        Point lands;
    };
    const std::vector<Case> cases{
        {"first motion from the centre", lone, std::nullopt, 10, 0, {970, 540}},
        {"first display off the origin", {.displays = {display(100, 50, 200, 101)}}, std::nullopt, 0, 0, {200, 100.5}},
        {"past the right edge", lone, Point{1900, 500}, 50, 0, {1919, 500}},
        {"past the top left corner", lone, Point{5, 5}, -100, -100, {0, 0}},
        {"across the shared edge", pair, Point{1900, 500}, 50, 0, {1950, 500}},
        {"below the shorter display", pair, Point{2000, 700}, 0, 200, {2000, 799}},
        {"fractions stay", lone, Point{10.25, 10}, 0.5, 0.125, {10.75, 10.125}},
    };
    for (const Case& c : cases) {
        Input input;
        // Setting the pointer with an empty window list places it without choosing any target.
        if (c.from) input.point_at(c.from->first, c.from->second, {});
        // The desks here have no windows, so motion only moves the pointer and sends nothing.
        EXPECT_THAT(input.translate(emulated::Motion{c.dx, c.dy}, c.desk), IsEmpty()) << c.name;
        EXPECT_EQ(input.pointer(), c.lands) << c.name;
    }
}

// Absolute coordinates are offset by the desk's top left corner, here (100, 50), so (0, 0) lands
// at the term window's own corner and is sent as (0, 0) in window coordinates.
TEST(Translation, AbsoluteMotionCountsFromTheDesksCornerAndOffEveryDisplayOnlyWarns) {
    const desk::Desk desk{.displays = {display(100, 50, 1920, 1080), display(2020, 50, 1280, 800)},
                          .windows = {window("term", 100, 50, 500, 450)}};
    Input input;
    EXPECT_THAT(input.translate(emulated::MotionAbsolute{0, 0}, desk), ElementsAre(translation_motion("term", 0, 0)));
    EXPECT_EQ(input.pointer(), (Point{100, 50}));

    // Each of these is off both displays once offset: (2100, 950) is past the first display's
    // right edge and below the second display, (3300, 50) is just past the second display's right
    // edge, and (99, 50) is left of the first display.
    for (const Point& off : {Point{2000, 900}, Point{3200, 0}, Point{-1, 0}}) {
        log::Capture logs;
        EXPECT_THAT(input.translate(emulated::MotionAbsolute{off.first, off.second}, desk), IsEmpty());
        // A point off every display is dropped whole: the pointer and the target stay put, and
        // only one warning carries the raw x and y.
        EXPECT_EQ(input.pointer(), (Point{100, 50}));
        EXPECT_EQ(input.target(), "term");
        const auto events = logs.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, log::Level::Warn);
        EXPECT_EQ(events[0].target, "velmora_compositor::eis::translation");
        EXPECT_EQ(events[0].message, "an EIS client pointed off every display");
        EXPECT_THAT(events[0].fields, ElementsAre(log::Field::plain("x", text::shortest_decimal(off.first)),
                                                  log::Field::plain("y", text::shortest_decimal(off.second))));
    }
}

// At (100, 100) both windows hold the point. A focused window beats an unfocused one, and among
// windows that are equally focused the smaller area wins, with list order breaking a tie. A point
// on a shared edge belongs to the window whose left edge it is, which is why x = 100 picks
// "right".
TEST(Translation, OverlappingWindowsGoToTheFocusedOneElseTheSmallest) {
    struct Case {
        const char* name;
        std::vector<desk::DeskWindow> windows;
        std::string chosen;
    };
    const auto big = [](bool focused) { return window("big", 0, 0, 800, 600, focused); };
    const auto small = [](bool focused) { return window("small", 50, 50, 250, 250, focused); };
    const std::vector<Case> cases{
        {"the focused one, though larger", {big(true), small(false)}, "big"},
        {"a later focused one", {small(false), big(true)}, "big"},
        {"the smaller of two unfocused", {big(false), small(false)}, "small"},
        {"the smaller, listed first", {small(false), big(false)}, "small"},
        {"the smaller of two focused", {big(true), small(true)}, "small"},
        {"the earlier of equal boxes", {window("one", 0, 0, 300, 300), window("two", 0, 0, 300, 300)}, "one"},
        {"the one that holds the point", {window("left", 0, 0, 100, 200), window("right", 100, 0, 200, 200)}, "right"},
    };
    for (const Case& c : cases) {
        Input input;
        const Requests out = input.point_at(100, 100, c.windows);
        ASSERT_EQ(out.size(), 1u) << c.name;
        const auto* placed = std::get_if<cr::PointerMotion>(&out[0]);
        ASSERT_NE(placed, nullptr) << c.name;
        EXPECT_EQ(placed->app_id, c.chosen) << c.name;
        EXPECT_EQ(input.target(), c.chosen) << c.name;
    }
}

// From a at (50, 50), a move of 100 lands in b at desk (150, 50), which is b-local (50, 50).
// Moving down to (150, 150) leaves both windows but stays on the display, so a single leave is
// sent. The next move sends nothing because there is no target left to leave.
TEST(Translation, MovingBetweenWindowsAndOffThemLeavesOnce) {
    desk::Desk desk = lone;
    desk.windows = {window("a", 0, 0, 100, 100), window("b", 100, 0, 200, 100)};
    Input input;
    EXPECT_THAT(input.translate(emulated::MotionAbsolute{50, 50}, desk), ElementsAre(translation_motion("a", 50, 50)));
    EXPECT_THAT(input.translate(emulated::Motion{100, 0}, desk), ElementsAre(translation_motion("b", 50, 50)));
    EXPECT_THAT(input.translate(emulated::Motion{0, 100}, desk), ElementsAre(ClientRequest{cr::PointerLeave{}}));
    EXPECT_THAT(input.translate(emulated::Motion{0, 100}, desk), IsEmpty());
    EXPECT_EQ(input.target(), std::nullopt);
}

// For discrete scrolling, each 120 units is 15 in the continuous delta: 120 gives 15, 240 gives 30
// and -60 gives -7.5. Continuous scrolling reports zero v120.
TEST(Translation, ScrollingAndButtonsPassThrough) {
    Input input;
    EXPECT_THAT(input.translate(emulated::AxisDiscrete{0, 120}, lone),
                ElementsAre(ClientRequest{cr::PointerAxis{.dx = 0, .dy = 15, .v120_x = 0, .v120_y = 120}}));
    EXPECT_THAT(input.translate(emulated::AxisDiscrete{-60, 240}, lone),
                ElementsAre(ClientRequest{cr::PointerAxis{.dx = -7.5, .dy = 30, .v120_x = -60, .v120_y = 240}}));
    EXPECT_THAT(input.translate(emulated::Axis{1.5, -3}, lone),
                ElementsAre(ClientRequest{cr::PointerAxis{.dx = 1.5, .dy = -3, .v120_x = 0, .v120_y = 0}}));
    EXPECT_THAT(input.translate(emulated::Button{273, true}, lone), ElementsAre(translation_button(273, true)));
    // A release of what was never pressed still goes out; nothing stays held.
    EXPECT_THAT(input.translate(emulated::Button{274, false}, lone), ElementsAre(translation_button(274, false)));
    EXPECT_THAT(input.translate(emulated::Button{273, false}, lone), ElementsAre(translation_button(273, false)));
    // 273 was released and 274 was never recorded as held, so there is nothing left to let go of.
    EXPECT_THAT(input.let_go(), IsEmpty());
}

// Only the first touch down drives the pointer and left button 272. Other touch ids, and a
// repeated down of the current id, are ignored until the current touch is lifted.
TEST(Translation, OneTouchPointDrivesTheLeftButton) {
    desk::Desk desk = lone;
    desk.windows = {window("paint", 0, 0, 500, 500)};
    Input input;
    EXPECT_THAT(input.translate(emulated::TouchDown{3, 10, 20}, desk),
                ElementsAre(translation_motion("paint", 10, 20), translation_button(272, true)));
    EXPECT_THAT(input.translate(emulated::TouchDown{4, 30, 30}, desk), IsEmpty());
    EXPECT_THAT(input.translate(emulated::TouchDown{3, 30, 30}, desk), IsEmpty());
    EXPECT_THAT(input.translate(emulated::TouchMotion{4, 40, 40}, desk), IsEmpty());
    EXPECT_THAT(input.translate(emulated::TouchMotion{3, 40, 50}, desk), ElementsAre(translation_motion("paint", 40, 50)));
    EXPECT_THAT(input.translate(emulated::TouchUp{4}, desk), IsEmpty());
    EXPECT_THAT(input.translate(emulated::TouchUp{3}, desk), ElementsAre(translation_button(272, false)));
    EXPECT_EQ(input.pointer(), (Point{40, 50}));
    // A second lift of the same touch finds no touch and sends nothing.
    EXPECT_THAT(input.translate(emulated::TouchUp{3}, desk), IsEmpty());

    // Off every display the press still comes, and is followed.
    log::Capture logs;
    // The press is sent without a motion because (5000, 5000) is off the display. The touch is
    // still recorded, so letting go releases the button and leaves paint, which was the last
    // target.
    EXPECT_THAT(input.translate(emulated::TouchDown{5, 5000, 5000}, desk), ElementsAre(translation_button(272, true)));
    EXPECT_THAT(input.let_go(), ElementsAre(translation_button(272, false), ClientRequest{cr::PointerLeave{}}));
    // Letting go forgot touch 5, so its lift sends nothing.
    EXPECT_THAT(input.translate(emulated::TouchUp{5}, desk), IsEmpty());
}

// Key 48 was pressed and then released, so only 30 and 17 are held. Keys are released first, 17
// before 30, then the button, then a leave. Letting go does not move the pointer.
TEST(Translation, LettingGoReleasesKeysThenButtonsThenLeaves) {
    desk::Desk desk = lone;
    desk.windows = {window("term", 0, 0, 1920, 1080)};
    Input input;
    input.translate(emulated::Motion{0, 0}, desk);
    input.translate(emulated::Key{30, true}, desk);
    input.translate(emulated::Key{17, true}, desk);
    input.translate(emulated::Key{48, true}, desk);
    input.translate(emulated::Key{48, false}, desk);
    input.translate(emulated::Button{272, true}, desk);
    EXPECT_THAT(input.let_go(), ElementsAre(translation_key(17, false), translation_key(30, false), translation_button(272, false),
                                            ClientRequest{cr::PointerLeave{}}));
    EXPECT_THAT(input.let_go(), IsEmpty());
    EXPECT_EQ(input.pointer(), (Point{960, 540}));
}

// A NaN or an infinity in any coordinate drops the whole event before the pointer, the target or
// any touch changes.
TEST(Translation, AnEventWithANumberThatIsNotFiniteIsDropped) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    desk::Desk desk = lone;
    desk.windows = {window("term", 0, 0, 1920, 1080)};
    const std::vector<Emulated> dropped{
        emulated::Motion{nan, 0},          emulated::Motion{0, -inf},        emulated::MotionAbsolute{inf, 0},
        emulated::MotionAbsolute{0, nan},  emulated::Axis{nan, 0},           emulated::Axis{0, inf},
        emulated::TouchDown{1, nan, 10},   emulated::TouchDown{1, 10, inf},
    };
    Input input;
    input.translate(emulated::MotionAbsolute{100, 200}, desk);
    for (const Emulated& event : dropped) {
        EXPECT_THAT(input.translate(event, desk), IsEmpty()) << event.index();
        EXPECT_EQ(input.pointer(), (Point{100, 200}));
        EXPECT_EQ(input.target(), "term");
    }
    // No touch was taken up, and a touch's motion to nowhere moves nothing.
    EXPECT_THAT(input.translate(emulated::TouchDown{2, 10, 10}, desk),
                ElementsAre(translation_motion("term", 10, 10), translation_button(272, true)));
    EXPECT_THAT(input.translate(emulated::TouchMotion{2, nan, 10}, desk), IsEmpty());
    EXPECT_EQ(input.pointer(), (Point{10, 10}));
}

}  // namespace
}  // namespace velmora::compositor::eis
