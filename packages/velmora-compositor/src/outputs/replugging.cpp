// A desktop laid over the displays the engine drives: the output profile that matches the
// connected monitors places them, else they stand where the engine put them.
#include <algorithm>
#include <cstring>
#include <limits>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/outputs/display_names.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace {

// The largest value an int32 coordinate can hold, as int64 so that sums and comparisons cannot
// overflow.
constexpr std::int64_t coordinate_max = std::numeric_limits<std::int32_t>::max();

// The placement bytes hold x in the first four bytes and y in the next four, copied as they are in
// the host's byte order.
Point placement_of(const Display& display) {
    Point at;
    std::memcpy(&at.x, display.placement.data(), 4);
    std::memcpy(&at.y, display.placement.data() + 4, 4);
    return at;
}

// The physical size is laid out the same way: width in the first four bytes and height in the next
// four.
Extent physical_of(const Display& display) {
    Extent size;
    std::memcpy(&size.width, display.physical.data(), 4);
    std::memcpy(&size.height, display.physical.data() + 4, 4);
    return size;
}

// Converts an unsigned configuration length to int32; a length above int32 max breaks the check.
std::int32_t measure(std::uint32_t length) {
    check(length <= coordinate_max, "a validated desktop measures within an i32");
    return static_cast<std::int32_t>(length);
}

// The sum is taken in 64 bits, so 2,147,483,000 plus 1000 exceeds int32 max and fails the check
// instead of wrapping around.
std::int32_t far_edge(std::int32_t start, std::int32_t length) {
    const std::int64_t edge = std::int64_t{start} + length;
    check(edge <= coordinate_max, "a display's far edge fits a coordinate");
    return static_cast<std::int32_t>(edge);
}

// Falls back to the raw monitor name when the vendor cannot be spelled out.
std::string description_of(const Display& display, const pnp_ids::Vendors& vendors) {
    return vendors.spelled_out(display.name).value_or(display.name);
}

// The comparisons are strict, so screens that only touch do not overlap. For example, a at x 0
// with width 1920 and b at x 1920 give 1920 < 1920, which is false.
bool overlap(const Advertised& a, const Advertised& b) {
    return std::int64_t{b.position.x} < std::int64_t{a.position.x} + a.size.width &&
           std::int64_t{b.position.y} < std::int64_t{a.position.y} + a.size.height &&
           std::int64_t{a.position.x} < std::int64_t{b.position.x} + b.size.width &&
           std::int64_t{a.position.y} < std::int64_t{b.position.y} + b.size.height;
}

// A matched profile decides everything. The desktop size comes from the layout, each scanout entry
// becomes a connector setting keyed by the engine id that id_of finds for its name, and each
// placed display becomes an advertised screen.
Screens profiled(const config::Layout& layout, const std::vector<Display>& displays, const pnp_ids::Vendors& vendors) {
    Screens screens{.advertised = {},
                    .connectors = {},
                    .size = {measure(layout.width), measure(layout.height)},
                    .follows_window = false};
    for (const config::ScanoutEntry& entry : layout.scanout) {
        screens.connectors.push_back(ConnectorSetting{
            .id = screens::id_of(entry.name, displays),
            .position = {measure(entry.at.x), measure(entry.at.y)},
            .scale = entry.scale,
            .mode = entry.placed,
            .enabled = entry.enabled,
            .transform = static_cast<std::uint8_t>(entry.transform),
        });
    }
    for (const config::Placed& placed : layout.displays) {
        const auto display = std::find_if(displays.begin(), displays.end(),
                                          [&](const Display& d) { return screens::display_name(d) == placed.name; });
        // The layout is expected to name only displays in the engine's report.
        if (display == displays.end()) invariant_broken("a layout only places displays the engine reported");
        Advertised screen{.id = display->id,
                          .name = placed.name,
                          .description = description_of(*display, vendors),
                          .position = {placed.position.x, placed.position.y},
                          .size = {measure(placed.size.width), measure(placed.size.height)},
                          .mode = {measure(placed.mode.width), measure(placed.mode.height)},
                          .scale = placed.scale,
                          .physical_size = physical_of(*display),
                          .refresh = display->refresh,
                          .transform = static_cast<std::uint8_t>(placed.transform)};
        // Here far_edge is called only for its check; the desktop size comes from the layout.
        far_edge(screen.position.x, screen.size.width);
        far_edge(screen.position.y, screen.size.height);
        screens.advertised.push_back(std::move(screen));
    }
    return screens;
}

// Each display keeps the engine's placement at scale 1 with its logical size equal to its mode,
// and negative sizes are clamped to 0. The desktop size is the largest far edge, starting from 0.
// For example, 1920x1080 at (0,0) and 2560x1440 at (1920,0) give a 4480x1440 desktop.
Screens as_the_engine_placed(const std::vector<Display>& displays, const pnp_ids::Vendors& vendors) {
    Screens screens{.advertised = {}, .connectors = {}, .size = {}, .follows_window = false};
    for (const Display& display : displays) {
        const Extent mode{std::max(display.width, 0), std::max(display.height, 0)};
        Advertised screen{.id = display.id,
                          .name = screens::display_name(display),
                          .description = description_of(display, vendors),
                          .position = placement_of(display),
                          .size = mode,
                          .mode = mode,
                          .scale = 1.0,
                          .physical_size = physical_of(display),
                          .refresh = display.refresh,
                          .transform = 0};
        screens.size.width = std::max(screens.size.width, far_edge(screen.position.x, mode.width));
        screens.size.height = std::max(screens.size.height, far_edge(screen.position.y, mode.height));
        screens.advertised.push_back(std::move(screen));
    }
    return screens;
}

}  // namespace

// An empty optional means the desktop in force is kept; an error carries the layout's failure
// text.
Result<std::optional<Screens>, std::string> Screens::replugged_into(std::size_t connectors_in_force,
                                                                    const std::vector<Display>& displays,
                                                                    const config::OutputConfig& output,
                                                                    const pnp_ids::Vendors& vendors) {
    // A described desktop is the configuration's, whatever the engine reports.
    if (output.desktop()) return std::optional<Screens>();
    auto layout = output.layout(screens::connected(displays, vendors));
    if (!layout) return fail(std::move(layout).error());
    // A layout that matches the connected monitors takes precedence over the engine's own
    // placement.
    if (*layout) return std::optional<Screens>(profiled(**layout, displays, vendors));
    // A report without displays has nothing to lay out; the desktop in force stays.
    if (displays.empty()) return std::optional<Screens>();
    Screens screens = as_the_engine_placed(displays, vendors);
    // The engine's placement is rejected as soon as two of its screens overlap, but this check
    // runs only when no connector settings are in force.
    if (connectors_in_force == 0) {
        for (std::size_t a = 0; a < screens.advertised.size(); ++a)
            for (std::size_t b = a + 1; b < screens.advertised.size(); ++b)
                if (overlap(screens.advertised[a], screens.advertised[b])) return std::optional<Screens>();
    }
    return std::optional<Screens>(std::move(screens));
}

}  // namespace velmora::compositor
