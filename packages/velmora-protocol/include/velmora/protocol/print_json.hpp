/*
 * Gives the records of print.hpp their JSON form: the four print enums get fixed spellings,
 * PageRange and PrintOptions become objects, and CastPick is told apart by a "type" key with one
 * json_variant per alternative in namespace cast_pick. Each hook lives in its type's namespace so
 * lookup on that type finds it.
 */
#pragma once
// The JSON mapping of the records in print.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/optional_key.hpp"
#include "velmora/protocol/print.hpp"

namespace velmora::protocol {

// The strings follow the declared order of the Sides enumerators in print.hpp, so keep both lists
// aligned when either one changes.
constexpr auto json_values(Sides) { return json::values("one_sided", "two_sided_long_edge", "two_sided_short_edge"); }

constexpr auto json_values(ColorMode) { return json::values("color", "monochrome"); }

constexpr auto json_values(Orientation) {
    return json::values("portrait", "landscape", "reverse_landscape", "reverse_portrait");
}

constexpr auto json_values(PrintQuality) { return json::values("draft", "normal", "high"); }

constexpr auto json_record(json::Of<PageRange>) {
    return json::record("PageRange", json::field("first", &PageRange::first), json::field("last", &PageRange::last));
}

// optional_key marks exactly the five std::optional members. copies and pages default to 1 and an
// empty list in the struct and carry no marker.
constexpr auto json_record(json::Of<PrintOptions>) {
    return json::record("PrintOptions", json::field("media", &PrintOptions::media, optional_key),
                        json::field("copies", &PrintOptions::copies),
                        json::field("sides", &PrintOptions::sides, optional_key),
                        json::field("color_mode", &PrintOptions::color_mode, optional_key),
                        json::field("orientation", &PrintOptions::orientation, optional_key),
                        json::field("quality", &PrintOptions::quality, optional_key),
                        json::field("pages", &PrintOptions::pages));
}

constexpr auto json_tagged(json::Of<CastPick>) { return json::tagged("type", "CastPick"); }

}  // namespace velmora::protocol

namespace velmora::protocol::cast_pick {

constexpr auto json_variant(json::Of<Window>) { return json::variant("window", "Window", json::field("id", &Window::id)); }

constexpr auto json_variant(json::Of<BrowserWindow>) {
    return json::variant("browser_window", "BrowserWindow", json::field("id", &BrowserWindow::id),
                         json::field("title", &BrowserWindow::title));
}

constexpr auto json_variant(json::Of<Monitor>) { return json::variant("monitor", "Monitor", json::field("name", &Monitor::name)); }

// position and size are two-element std::int32_t arrays in the desk's shared layout coordinates.
constexpr auto json_variant(json::Of<Region>) {
    return json::variant("region", "Region", json::field("position", &Region::position),
                         json::field("size", &Region::size));
}

}  // namespace velmora::protocol::cast_pick
