/*
 * Derives the names by which the displays the engine reports are matched against the output
 * configuration. display_name gives each display one identifier, connected turns the display list
 * into the configuration's connected-monitor records, and id_of maps such an identifier back to
 * the engine's numeric id.
 */
#include "velmora/compositor/outputs/display_names.hpp"

#include <algorithm>

#include "velmora/invariant.hpp"

namespace velmora::compositor::screens {

std::string display_name(const Display& display) {
    // The connector is used only when the display has no name and the connector is not empty;
    // every other display, named ones included, is called "drm-" plus its id, so id 3 gives
    // "drm-3".
    if (display.name.empty() && !display.connector.empty()) return display.connector;
    return "drm-" + std::to_string(display.id);
}

std::vector<config::Connected> connected(const std::vector<Display>& displays, const pnp_ids::Vendors& vendors) {
    std::vector<config::Connected> monitors;
    for (const Display& display : displays) {
        // A negative width or height is clamped to 0 before the unsigned cast, so -1 becomes 0
        // rather than a huge mode.
        monitors.push_back(config::Connected{
            .id = display_name(display),
            .name = display.name,
            .spelled_name = vendors.spelled_out(display.name).value_or(""),
            .mode = {static_cast<std::uint32_t>(std::max(display.width, 0)),
                     static_cast<std::uint32_t>(std::max(display.height, 0))},
        });
    }
    return monitors;
}

std::uint64_t id_of(std::string_view name, const std::vector<Display>& displays) {
    for (const Display& display : displays)
        if (display_name(display) == name) return display.id;
    // It is reached only when no display's name matches.
    invariant_broken("a name is only looked up for a display the engine reported");
}

}  // namespace velmora::compositor::screens
