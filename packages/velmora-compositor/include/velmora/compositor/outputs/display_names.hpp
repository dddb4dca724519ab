#pragma once
// The names by which the engine's displays are matched against the configuration: the
// connector when the engine gives no monitor name, else "drm-" and the display's id.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/config/output.hpp"

namespace velmora::compositor::screens {

std::string display_name(const Display& display);

// One per engine display, in order, for matching output profiles.
std::vector<config::Connected> connected(const std::vector<Display>& displays, const pnp_ids::Vendors& vendors);

// The engine id of the display of that name; only asked for a display the engine reported.
std::uint64_t id_of(std::string_view name, const std::vector<Display>& displays);

}  // namespace velmora::compositor::screens
