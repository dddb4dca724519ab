/*
 * Give JSON forms only to the responses this namespace defines and to the SettingsFiles record.
 * The aliases to command::replies take theirs from command_json.hpp, included here so that the
 * whole Response variant can be read and written.
 */
#pragma once
// The JSON mapping of the records in control_response.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/json/path.hpp"
#include "velmora/launch/command_json.hpp"
#include "velmora/launch/control_response.hpp"

namespace velmora::launch::control {

// A record with four optional paths. It has no tag and is nested under "files" inside
// responses::SettingsFiles.
constexpr auto json_record(json::Of<SettingsFiles>) {
    return json::record("SettingsFiles", json::field("config", &SettingsFiles::config),
                        json::field("evaluated", &SettingsFiles::evaluated),
                        json::field("shell", &SettingsFiles::shell),
                        json::field("options", &SettingsFiles::options));
}

// "type" picks the alternative, for example "shell" with its "module".
constexpr auto json_tagged(json::Of<Response>) { return json::tagged("type", "Response"); }

}  // namespace velmora::launch::control

namespace velmora::launch::control::responses {

constexpr auto json_variant(json::Of<Shell>) { return json::variant("shell", "Shell", json::field("module", &Shell::module)); }

constexpr auto json_variant(json::Of<Captured>) {
    return json::variant("captured", "Captured", json::field("file", &Captured::file));
}

constexpr auto json_variant(json::Of<Canceled>) { return json::unit_variant("canceled", "Canceled"); }

constexpr auto json_variant(json::Of<Copied>) { return json::unit_variant("copied", "Copied"); }

constexpr auto json_variant(json::Of<Sent>) { return json::unit_variant("sent", "Sent"); }

// The record goes under "files", giving "settings_files" with a nested object of four keys.
constexpr auto json_variant(json::Of<SettingsFiles>) {
    return json::variant("settings_files", "SettingsFiles", json::field("files", &SettingsFiles::files));
}

constexpr auto json_variant(json::Of<Stored>) { return json::unit_variant("stored", "Stored"); }

}  // namespace velmora::launch::control::responses
