#pragma once
// The desktop's screens: rectangles in desk coordinates, each advertised as one output and
// described to the shell as one display. Plain data and geometry, used on the event loop.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/config/output.hpp"
#include "velmora/protocol/display.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Extent {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Extent&) const = default;
};

// A window's rectangle on the desk as the shell reported it.
struct Bounds {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const Bounds&) const = default;
};

// One screen of the desktop.
struct Advertised {
    // The engine's id of the physical display; none for window-following and described desktops.
    std::optional<std::uint64_t> id;
    std::string name;
    // The monitor as a person reads it; empty without a monitor.
    std::string description;
    Point position;
    Extent size;  // desk units
    Extent mode;  // pixels
    double scale = 1.0;
    Extent physical_size;
    std::int32_t refresh = 0;  // millihertz
    std::uint8_t transform = 0;

    // The display as the shell protocol tells it, the scale rounded up.
    protocol::DisplayInfo described() const;

    bool operator==(const Advertised&) const = default;
};

// How the engine is to drive one physical display.
struct ConnectorSetting {
    std::uint64_t id = 0;
    // Where the display starts in the row the engine scans out, in device pixels.
    Point position;
    double scale = 1.0;
    // The display's rectangle in the laid-out desktop, as the profile's layout gives it; none
    // for a disabled display.
    std::optional<config::Area> mode;
    bool enabled = true;
    std::uint8_t transform = 0;
    bool operator==(const ConnectorSetting&) const = default;
};

struct Display;
namespace pnp_ids {
class Vendors;
}

struct Screens {
    std::vector<Advertised> advertised;
    std::vector<ConnectorSetting> connectors;
    Extent size;
    bool follows_window = false;

    // One screen "velmora-0" as large as the shell's window. The caller has checked that the
    // size is not negative and that the pixel mode fits a coordinate (`mode_fits`).
    static Screens following_the_window(std::int32_t width, std::int32_t height, std::int32_t scale);
    // The displays the configuration's `output.displays` lists.
    static Screens described(const config::Desktop& desktop);
    // A desktop laid over the displays the engine reports: by the output profile that matches
    // them, else by the engine's own arrangement. None when there is nothing to adopt (the
    // configuration describes its own desktop, no display is reported, or unprofiled screens
    // overlap while no profile is in force); the layout's message when the profile cannot be
    // laid out on these monitors.
    static Result<std::optional<Screens>, std::string> replugged_into(std::size_t connectors_in_force,
                                                                      const std::vector<Display>& displays,
                                                                      const config::OutputConfig& output,
                                                                      const pnp_ids::Vendors& vendors);

    // One flag per screen: whether the rectangle enters it. A rectangle that lies off every
    // screen, or none, enters them all.
    std::vector<bool> entered_by(const std::optional<Bounds>& bounds) const;
    // The screen holding the largest part of the rectangle, the later one on a tie.
    std::optional<Advertised> holding_most_of(const Bounds& bounds) const;
    // The largest scale of all screens (NaN ignored), 1 without screens.
    double largest_scale() const;
    // The scale a window should draw at: that of the screen holding most of it, else the
    // largest.
    double preferred_scale(const std::optional<Bounds>& bounds) const;
    // The display rectangles, in order.
    std::vector<protocol::DisplayInfo> described_displays() const;

    bool operator==(const Screens&) const = default;
};

// Whether a window-following screen of this size and scale can be laid out: a size that is
// not negative and a pixel mode that fits a coordinate.
bool mode_fits(std::int32_t width, std::int32_t height, std::int32_t scale);

// The whole-number scale for a device pixel ratio the shell reported: the ratio rounded up,
// capped by the maximum scale (1 when that is 0); 1 for ratios that are not above 1.
std::uint32_t output_scale(double ratio, std::uint32_t max_scale);

// A whole-number scale as a coordinate holds it; the largest coordinate beyond that.
std::int32_t whole_ratio(std::uint32_t scale);

// A scale rounded up to a whole number, which a coordinate must hold.
std::int32_t whole_scale(double scale);

}  // namespace velmora::compositor
