#pragma once
// The JSON mapping of the records in theme.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/theme.hpp"

namespace velmora::protocol {

constexpr auto json_values(Theme) { return json::values("dark", "light"); }

}  // namespace velmora::protocol
