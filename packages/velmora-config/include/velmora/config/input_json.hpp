#pragma once
// The JSON mapping of the records in input.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/config/input.hpp"
#include "velmora/config/output_json.hpp"
#include "velmora/json.hpp"

namespace velmora::config {

constexpr auto json_record(json::Of<KeyboardConfig>) {
    return json::record("KeyboardConfig", json::field("xkb_rules", &KeyboardConfig::xkb_rules, json::has_default),
                        json::field("xkb_model", &KeyboardConfig::xkb_model, json::has_default),
                        json::field("xkb_layout", &KeyboardConfig::xkb_layout, json::has_default),
                        json::field("xkb_variant", &KeyboardConfig::xkb_variant, json::has_default),
                        json::field("xkb_options", &KeyboardConfig::xkb_options, json::has_default));
}

constexpr auto json_record(json::Of<PointerConfig>) {
    return json::record("PointerConfig", json::field("device", &PointerConfig::device),
                        json::field("display", &PointerConfig::display));
}

constexpr auto json_record(json::Of<InputConfig>) {
    return json::record("InputConfig", json::field("keyboard", &InputConfig::keyboard, json::has_default),
                        json::field("pointers", &InputConfig::pointers, json::has_default));
}

}  // namespace velmora::config
