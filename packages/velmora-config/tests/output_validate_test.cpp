#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "velmora/config/output.hpp"

namespace velmora::config {
namespace {

constexpr std::int32_t output_validate_int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t output_validate_int_min = std::numeric_limits<std::int32_t>::min();

DisplayConfig display(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                      std::uint32_t scale = 1) {
    return DisplayConfig{std::move(name), Position{x, y}, scale, Size{w, h}};
}

OutputConfig with_displays(std::vector<DisplayConfig> displays) {
    OutputConfig output;
    output.displays = std::move(displays);
    return output;
}

OutputConfig with_profiles(std::vector<Profile> profiles) {
    OutputConfig output;
    output.profiles = std::move(profiles);
    return output;
}

DisplayPlacement on(std::string text) { return DisplayPlacement{std::move(text)}; }

std::string refusal(const OutputConfig& output) {
    auto result = output.validate();
    return result.ok() ? std::string("accepted") : result.error();
}

TEST(OutputValidate, DefaultsAreValid) {
    const OutputConfig output;
    EXPECT_EQ(output.max_scale, 2u);
    EXPECT_TRUE(output.validate().ok());
    EXPECT_EQ(refusal(with_displays({DisplayConfig{"a", {}, 1, Size{1920, 1080}}})), "accepted");
}

TEST(OutputValidate, RefusesDescribedDisplaysWithTheirMessages) {
    struct Case {
        OutputConfig output;
        std::string message;
    };
    OutputConfig no_scale;
    no_scale.max_scale = 0;
    const Case cases[] = {
        {no_scale, "output.max_scale must be at least 1"},
        {with_displays({display("   ", 0, 0, 1, 1)}), "output.displays[0] must have a name"},
        {with_displays({display(" a", 0, 0, 1, 1)}),
         "output.displays[0] name \" a\" is padded with whitespace; the name is matched exactly, so the padding "
         "would have to be typed everywhere"},
        {with_displays({display("b", 0, 0, 1, 1), display("a\u3000", 5, 0, 1, 1)}),
         "output.displays[1] name \"a\\u{3000}\" is padded with whitespace; the name is matched exactly, so the "
         "padding would have to be typed everywhere"},
        {with_displays({display("a", 0, 0, 0, 1080)}), "output.displays[0] size for a must be non-zero, got 0x1080"},
        {with_displays({display("a", 0, 0, 1, 1, 0)}), "output.displays[0] scale for a must be at least 1"},
        {with_displays({display("a", 0, 0, 65536, 1000, 32768)}),
         "output.displays[0] size for a is 65536x1000 at scale 32768, a mode of 2147483648x32768000 \u2014 more "
         "pixels across or down than a coordinate can describe"},
        {with_displays({display("a", 0, 0, 65536, 1000, 32767)}), "accepted"},
        {with_displays({display("a", output_validate_int_max - 999, 0, 1000, 1000)}),
         "output.displays[0] puts a's far corner at (2147483648, 1000), off the edge of the coordinate space the "
         "desktop is measured in"},
        {with_displays({display("a", 0, 0, 1920, 1080), display("b", 1920, 0, 1920, 1080)}), "accepted"},
        {with_displays({display("a", 0, 0, 1920, 1080), display("b", 1919, 0, 1920, 1080)}),
         "output.displays a and b cover the same ground"},
        {with_displays({display("a", 0, 0, 10, 10), display("a", 100, 0, 10, 10)}),
         "two output.displays are both named a"},
        {with_displays({display("a", 0, 0, 10, 10), display("b", 5, 5, 10, 10), display("b", 50, 50, 1, 1)}),
         "output.displays a and b cover the same ground"},
        {with_displays({display("a", output_validate_int_min, 0, 1000, 10), display("b", 0, 0, 1000, 10)}),
         "output.displays span 2147484648 across, from a to b \u2014 further than a position on one desktop can "
         "describe"},
        // the far edge shared by two entries names the later one
        {with_displays({display("a", 0, output_validate_int_min, 10, 10), display("b", 20, -10, 10, 1010),
                        display("c", 40, 0, 10, 1000)}),
         "output.displays span 2147484648 down, from a to c \u2014 further than a position on one desktop can "
         "describe"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.output), c.message);
}

TEST(OutputValidate, RefusesProfilesWithTheirMessages) {
    DisplayPlacement off = on("drm-1");
    off.enabled = false;
    DisplayPlacement blank_off = on(" ");
    blank_off.enabled = false;
    DisplayPlacement no_pixels = on("drm-1");
    no_pixels.mode = Size{0, 1080};
    DisplayPlacement zero = on("drm-1");
    zero.scale = 0;
    DisplayPlacement negative = on("drm-1");
    negative.scale = -1.5;
    DisplayPlacement endless = on("drm-1");
    endless.scale = std::numeric_limits<double>::infinity();
    DisplayPlacement fractional = on("drm-1");
    fractional.scale = 1.25;
    struct Case {
        std::vector<Profile> profiles;
        std::string message;
    };
    const Case cases[] = {
        {{Profile{"", {on("drm-1")}}}, "output.profiles[0] must have a name; it is what names the profile that applied"},
        {{Profile{"home", {on("drm-1")}}, Profile{"home", {on("drm-2")}}}, "two output.profiles are both named home"},
        {{Profile{"home", {}}},
         "output.profiles[0] (home) names no displays, so it matches only a machine with no monitors at all"},
        {{Profile{"home", {off, blank_off}}},
         "output.profiles[0] (home) disables every display it names, which leaves no desktop to put a window on"},
        {{Profile{"home", {on("drm-1")}}, Profile{"work", {on("drm-1"), on("")}}},
         "output.profiles[1].displays[1] must name a display; an entry naming none matches nothing, so work would "
         "never apply"},
        {{Profile{"home", {on("drm-1"), on("drm-1")}}}, "home places drm-1 twice, and only one of the two can be where it goes"},
        {{Profile{"home", {on("drm-1"), on(" drm-1")}}}, "accepted"},
        {{Profile{"home", {no_pixels}}},
         "output.profiles[0].displays[0] states drm-1 at 0x1080, and no connector scans out a mode with no pixels on "
         "an axis"},
        {{Profile{"home", {zero}}},
         "output.profiles[0].displays[0] scale for drm-1 is 0, which is not a number of device pixels per logical one"},
        {{Profile{"home", {negative}}},
         "output.profiles[0].displays[0] scale for drm-1 is -1.5, which is not a number of device pixels per logical "
         "one"},
        {{Profile{"home", {endless}}},
         "output.profiles[0].displays[0] scale for drm-1 is inf, which is not a number of device pixels per logical "
         "one"},
        {{Profile{"home", {fractional}}}, "accepted"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(with_profiles(c.profiles)), c.message);
}

TEST(OutputValidate, ChecksDisplaysBeforeProfiles) {
    OutputConfig output = with_profiles({Profile{"", {}}});
    output.displays = {display("", 0, 0, 1, 1)};
    EXPECT_EQ(refusal(output), "output.displays[0] must have a name");
}

}  // namespace
}  // namespace velmora::config
