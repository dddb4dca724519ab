#pragma once
// The JSON mapping of the records in general.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/config/general.hpp"
#include "velmora/json.hpp"
#include "velmora/json/path.hpp"

namespace velmora::config {

constexpr auto json_record(json::Of<ExtensionsConfig>) {
    return json::record("ExtensionsConfig", json::field("web_store", &ExtensionsConfig::web_store, json::has_default),
                        json::field("unpacked", &ExtensionsConfig::unpacked, json::has_default));
}

constexpr auto json_record(json::Of<IdleConfig>) {
    return json::record("IdleConfig", json::field("blank_after_seconds", &IdleConfig::blank_after_seconds, json::has_default),
                        json::field("warn_before_seconds", &IdleConfig::warn_before_seconds, json::has_default),
                        json::field("lock_after_seconds", &IdleConfig::lock_after_seconds, json::has_default));
}

constexpr auto json_record(json::Of<LockConfig>) {
    return json::record("LockConfig", json::field("pam_service", &LockConfig::pam_service, json::has_default));
}

constexpr auto json_record(json::Of<LockdownConfig>) {
    return json::record(
        "LockdownConfig", json::field("disable_printing", &LockdownConfig::disable_printing, json::has_default),
        json::field("disable_save_to_disk", &LockdownConfig::disable_save_to_disk, json::has_default),
        json::field("disable_application_handlers", &LockdownConfig::disable_application_handlers, json::has_default),
        json::field("disable_location", &LockdownConfig::disable_location, json::has_default),
        json::field("disable_camera", &LockdownConfig::disable_camera, json::has_default),
        json::field("disable_microphone", &LockdownConfig::disable_microphone, json::has_default),
        json::field("disable_sound_output", &LockdownConfig::disable_sound_output, json::has_default));
}

constexpr auto json_record(json::Of<StartupConfig>) {
    return json::record("StartupConfig", json::field("commands", &StartupConfig::commands, json::has_default));
}

}  // namespace velmora::config
