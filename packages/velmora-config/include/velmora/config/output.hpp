#pragma once
// The `output` section: a described desktop, profiles for the monitors the engine drives, and
// the cap on the scale advertised to clients; plus what applying them yields.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::config {

// A corner on the desktop, in logical pixels; x grows to the right, y downwards. Written as
// the pair [x, y].
struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};

// A logical size, or a mode in device pixels. Written as the pair [width, height].
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

enum class Transform { normal, rotate_90, rotate_180, rotate_270 };

enum class Axis { across, down };

// "across" or "down".
std::string_view axis_text(Axis axis);

// One display of the described desktop.
struct DisplayConfig {
    std::string name;
    Position position;
    std::uint32_t scale = 1;
    Size size;
    bool operator==(const DisplayConfig&) const = default;

};

// One monitor a profile expects.
struct DisplayPlacement {
    std::string display;
    bool enabled = true;
    std::optional<Size> mode;
    std::optional<Position> position;
    double scale = 1.0;
    Transform transform = Transform::normal;
    bool operator==(const DisplayPlacement&) const = default;

};

struct Profile {
    std::string name;
    std::vector<DisplayPlacement> displays;
    bool operator==(const Profile&) const = default;

};

// One monitor as the caller reports it.
struct Connected {
    std::string id;            // never empty
    std::string name;          // as the engine reports it, or empty
    std::string spelled_name;  // the name with its maker spelled out, or empty
    Size mode;
    bool operator==(const Connected&) const = default;
};

// One enabled display of an applied profile.
struct Placed {
    std::string name;  // the monitor's id
    Position position;
    Size mode;  // as scanned out, not turned
    Size size;  // logical, after the transform
    double scale = 1.0;
    Transform transform = Transform::normal;
    bool operator==(const Placed&) const = default;
};

struct Offset {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool operator==(const Offset&) const = default;
};

struct Area {
    Position position;
    Size size;
    bool operator==(const Area&) const = default;
};

// What the engine is told for one monitor of the applied profile.
struct ScanoutEntry {
    std::string name;  // the monitor's id
    Offset at;         // in the scan-out row, in device pixels; y is 0
    double scale = 1.0;
    std::optional<Area> placed;  // absent for a disabled entry
    bool enabled = true;
    Transform transform = Transform::normal;
    bool operator==(const ScanoutEntry&) const = default;
};

// A profile applied to the connected monitors.
struct Layout {
    std::string name;
    std::vector<Placed> displays;      // enabled entries, in entry order, shifted to 0, 0
    std::vector<ScanoutEntry> scanout;  // every entry, in entry order
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Layout&) const = default;

    // Places the enabled displays of `profile` on the desktop; `monitors` must be those the
    // profile applies to. Leaves `scanout` empty. Fails with a message.
    static Result<Layout, std::string> of(const Profile& profile, const std::vector<Connected>& monitors);
};

// Where each monitor of `profile` starts in the row the engine scans out, given the displays
// Layout::of placed. Fails with a message.
Result<std::vector<ScanoutEntry>, std::string> scanout(const Profile& profile,
                                                       const std::vector<Connected>& monitors,
                                                       const std::vector<Placed>& placed);

// The first monitor whose id, name or spelled name (in that order, empty ones skipped) is
// `text`, or none.
const Connected* find_monitor(std::string_view text, const std::vector<Connected>& monitors);

// As find_monitor, for a text known to name a monitor.
const Connected& found(std::string_view text, const std::vector<Connected>& monitors);

struct DesktopDisplay {
    std::string name;
    Position position;  // never negative
    Size size;
    std::uint32_t scale = 1;
    bool operator==(const DesktopDisplay&) const = default;
};

// The desktop `output.displays` describes, its top-left corner at 0, 0.
struct Desktop {
    std::vector<DesktopDisplay> displays;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Desktop&) const = default;
};

struct OutputConfig {
    std::vector<DisplayConfig> displays;
    std::uint32_t max_scale = 2;
    std::vector<Profile> profiles;
    bool operator==(const OutputConfig&) const = default;

    // Succeeds, or fails with the message of the first rule that fails.
    Result<Unit, std::string> validate() const;

    // The described desktop, or none when `displays` is empty. Needs a validated section.
    std::optional<Desktop> desktop() const;

    // The first profile that names exactly the connected monitors, applied to them; none when
    // no profile applies; or the message of why the chosen profile cannot be applied. Needs a
    // validated section.
    Result<std::optional<Layout>, std::string> layout(const std::vector<Connected>& monitors) const;
};

}  // namespace velmora::config

