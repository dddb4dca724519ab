/*
 * Holds the desktop geometry (the advertised screens, the connector settings and the overall size)
 * and the arithmetic that keeps it within int32 coordinates. A Screens is built either to follow
 * the compositor's window or from a configured desktop. Its queries answer which screens a
 * rectangle touches, which screen holds most of it, and what scale to prefer. The free functions
 * convert between fractional densities and whole scales and check that a size times a scale stays
 * a valid coordinate.
 */
#include "velmora/compositor/outputs/screens.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace {

constexpr std::int64_t screens_coordinate_max = std::numeric_limits<std::int32_t>::max();

// Multiplies in 64 bits. For example, 1920 at scale 2 gives 3840, and anything above int32 max
// fails the check.
std::int32_t times(std::int64_t length, std::int64_t scale) {
    const std::int64_t pixels = length * scale;
    check(pixels <= screens_coordinate_max, "a display's mode fits a coordinate");
    return static_cast<std::int32_t>(pixels);
}

std::int32_t screens_measure(std::uint32_t length) {
    check(length <= screens_coordinate_max, "a validated desktop measures within an i32");
    return static_cast<std::int32_t>(length);
}

void check_far_edges(const Advertised& screen) {
    check(std::int64_t{screen.position.x} + screen.size.width <= screens_coordinate_max &&
              std::int64_t{screen.position.y} + screen.size.height <= screens_coordinate_max,
          "a display's far edge fits a coordinate");
}

// Every field must be non-negative before the unsigned cast.
std::array<std::uint32_t, 2> unsigned_pair(Extent extent) {
    check(extent.width >= 0 && extent.height >= 0, "a size or a scale is never negative");
    return {static_cast<std::uint32_t>(extent.width), static_cast<std::uint32_t>(extent.height)};
}

}  // namespace

// Rounds up, so 1.25 becomes 2 and 0.5 becomes 1. NaN, negative values and anything past int32 max
// fail the range test and break the invariant.
std::int32_t whole_scale(double scale) {
    const double up = std::ceil(scale);
    if (!(up >= 1.0 && up <= static_cast<double>(screens_coordinate_max)))
        invariant_broken("a display's density is a positive number a coordinate can hold, not " + std::to_string(scale));
    return static_cast<std::int32_t>(up);
}

// Clamps to int32 max, so 3,000,000,000 becomes 2,147,483,647.
std::int32_t whole_ratio(std::uint32_t scale) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(scale, screens_coordinate_max));
}

// Negative sizes and scales below 1 never fit. Otherwise each side times the scale must stay
// within int32: 1920 at scale 3 gives 5760 and fits.
bool mode_fits(std::int32_t width, std::int32_t height, std::int32_t scale) {
    if (width < 0 || height < 0 || scale < 1) return false;
    return std::int64_t{width} * scale <= screens_coordinate_max && std::int64_t{height} * scale <= screens_coordinate_max;
}

protocol::DisplayInfo Advertised::described() const {
    return protocol::DisplayInfo{
        .name = name,
        .position = {position.x, position.y},
        .size = unsigned_pair(size),
        .scale = static_cast<std::uint32_t>(whole_scale(scale)),
        .mode = unsigned_pair(mode),
        .transform = static_cast<protocol::DisplayTransform>(transform & 3),
    };
}

// The single output has no engine id, a logical size equal to the window's, and a mode in device
// pixels: 1280x800 at scale 2 gives a 2560x1600 mode.
Screens Screens::following_the_window(std::int32_t width, std::int32_t height, std::int32_t scale) {
    check(width >= 0 && height >= 0 && scale >= 1, "a validated desktop measures within an i32");
    Advertised screen{.id = std::nullopt,
                      .name = "velmora-0",
                      .description = {},
                      .position = {},
                      .size = {width, height},
                      .mode = {times(width, scale), times(height, scale)},
                      .scale = static_cast<double>(scale)};
    return Screens{.advertised = {std::move(screen)}, .connectors = {}, .size = {width, height}, .follows_window = true};
}

// Each display's mode is its logical size times its whole-number scale, and its far edges are
// checked to fit a coordinate.
Screens Screens::described(const config::Desktop& desktop) {
    Screens screens{.advertised = {},
                    .connectors = {},
                    .size = {screens_measure(desktop.width), screens_measure(desktop.height)},
                    .follows_window = false};
    for (const config::DesktopDisplay& display : desktop.displays) {
        const std::int32_t scale = screens_measure(display.scale);
        const Extent size{screens_measure(display.size.width), screens_measure(display.size.height)};
        Advertised screen{.id = std::nullopt,
                          .name = display.name,
                          .description = {},
                          .position = {display.position.x, display.position.y},
                          .size = size,
                          .mode = {times(size.width, scale), times(size.height, scale)},
                          .scale = static_cast<double>(scale)};
        check_far_edges(screen);
        screens.advertised.push_back(std::move(screen));
    }
    return screens;
}

// With no bounds, or when the bounds touch no screen, every screen counts as entered. Otherwise a
// screen counts only when it overlaps the bounds strictly, not merely at an edge.
std::vector<bool> Screens::entered_by(const std::optional<Bounds>& bounds) const {
    std::vector<bool> entered(advertised.size(), true);
    if (!bounds) return entered;
    bool any = false;
    for (std::size_t i = 0; i < advertised.size(); ++i) {
        const Advertised& s = advertised[i];
        const double x = s.position.x;
        const double y = s.position.y;
        entered[i] = x < bounds->right && bounds->left < x + s.size.width && y < bounds->bottom &&
                     bounds->top < y + s.size.height;
        any = any || entered[i];
    }
    if (!any) entered.assign(advertised.size(), true);
    return entered;
}

// Screens with zero overlap are never chosen. Because only a smaller overlap is skipped, a later
// screen wins a tie.
std::optional<Advertised> Screens::holding_most_of(const Bounds& bounds) const {
    std::optional<Advertised> most;
    double largest = 0;
    for (const Advertised& s : advertised) {
        const double x = s.position.x;
        const double y = s.position.y;
        const double across = std::max(std::min(bounds.right, x + s.size.width) - std::max(bounds.left, x), 0.0);
        const double down = std::max(std::min(bounds.bottom, y + s.size.height) - std::max(bounds.top, y), 0.0);
        const double overlap = across * down;
        if (!(overlap > 0) || overlap < largest) continue;
        largest = overlap;
        most = s;
    }
    return most;
}

// NaN scales are skipped; with no usable scale the result is 1.0.
double Screens::largest_scale() const {
    std::optional<double> largest;
    for (const Advertised& s : advertised) {
        if (std::isnan(s.scale)) continue;
        largest = largest ? std::max(*largest, s.scale) : s.scale;
    }
    return largest.value_or(1.0);
}

// The scale of the screen holding most of the bounds wins; otherwise the largest scale on the
// desktop is used.
double Screens::preferred_scale(const std::optional<Bounds>& bounds) const {
    if (bounds) {
        if (auto most = holding_most_of(*bounds)) return most->scale;
    }
    return largest_scale();
}

std::vector<protocol::DisplayInfo> Screens::described_displays() const {
    std::vector<protocol::DisplayInfo> displays;
    for (const Advertised& s : advertised) displays.push_back(s.described());
    return displays;
}

std::uint32_t output_scale(double ratio, std::uint32_t max_scale) {
    if (!std::isfinite(ratio) || !(ratio > 1.0)) return 1;
    const double up = std::min(std::ceil(ratio), 4294967295.0);
    const auto rounded = static_cast<std::uint32_t>(up);
    const std::uint32_t scale = std::min(rounded, std::max<std::uint32_t>(max_scale, 1));
    return scale == 0 ? 1 : scale;
}

}  // namespace velmora::compositor
