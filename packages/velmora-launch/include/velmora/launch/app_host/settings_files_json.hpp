#pragma once
// The JSON mapping of the records in settings_files.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/app_host/settings_files.hpp"
#include "velmora/launch/control_response_json.hpp"

namespace velmora::launch::app_host {

constexpr auto json_values(Target) { return json::values("config", "shell"); }

}  // namespace velmora::launch::app_host
