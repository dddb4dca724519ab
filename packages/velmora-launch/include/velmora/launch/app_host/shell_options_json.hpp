#pragma once
// The JSON mapping of the records in shell_options.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/app_host/shell_options.hpp"

namespace velmora::launch::shell_options::kinds {

constexpr auto json_variant(json::Of<Toggle>) { return json::unit_variant("toggle", "Toggle"); }

constexpr auto json_variant(json::Of<Choice>) { return json::variant("choice", "Choice", json::field("choices", &Choice::choices)); }

constexpr auto json_variant(json::Of<Number>) {
    return json::variant("number", "Number", json::field("min", &Number::min), json::field("max", &Number::max));
}

constexpr auto json_variant(json::Of<Text>) { return json::unit_variant("text", "Text"); }

constexpr auto json_variant(json::Of<List>) { return json::unit_variant("list", "List"); }

constexpr auto json_variant(json::Of<Group>) { return json::variant("group", "Group", json::field("options", &Group::options)); }

}  // namespace velmora::launch::shell_options::kinds

namespace velmora::launch::shell_options {

constexpr auto json_tagged(json::Of<Declared>) { return json::tagged("kind", "Declared"); }

}  // namespace velmora::launch::shell_options
