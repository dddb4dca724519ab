#pragma once
// The JSON mapping of the records in display.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/display.hpp"

namespace velmora::protocol {

constexpr auto json_values(DisplayTransform) { return json::values("normal", "rotate-90", "rotate-180", "rotate-270"); }

constexpr auto json_record(json::Of<DisplayInfo>) {
    return json::record("DisplayInfo", json::field("name", &DisplayInfo::name),
                        json::field("position", &DisplayInfo::position), json::field("size", &DisplayInfo::size),
                        json::field("scale", &DisplayInfo::scale),
                        json::field("mode", &DisplayInfo::mode, json::has_default),
                        json::field("transform", &DisplayInfo::transform, json::has_default));
}

}  // namespace velmora::protocol
