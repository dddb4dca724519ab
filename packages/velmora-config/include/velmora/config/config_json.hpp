#pragma once
// The JSON mapping of the records in config.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/config/config.hpp"
#include "velmora/config/files_json.hpp"
#include "velmora/config/general_json.hpp"
#include "velmora/config/input_json.hpp"
#include "velmora/config/output_json.hpp"
#include "velmora/config/theme_json.hpp"
#include "velmora/json.hpp"

namespace velmora::config {

constexpr auto json_record(json::Of<Config>) {
    return json::record("Config", json::field("extensions", &Config::extensions, json::has_default),
                        json::field("files", &Config::files, json::has_default),
                        json::field("idle", &Config::idle, json::has_default),
                        json::field("input", &Config::input, json::has_default),
                        json::field("lock", &Config::lock, json::has_default),
                        json::field("lockdown", &Config::lockdown, json::has_default),
                        json::field("output", &Config::output, json::has_default),
                        json::field("startup", &Config::startup, json::has_default),
                        json::field("theme", &Config::theme, json::has_default),
                        json::field("shell", &Config::shell, json::has_default),
                        json::field("shell_options", &Config::shell_options, json::has_default),
                        json::field("$schema", &Config::schema, json::has_default));
}

}  // namespace velmora::config
