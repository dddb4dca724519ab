#pragma once
// The smaller sections of the configuration: extensions, idle timeouts, the lock screen's PAM
// service, lockdown flags and start-up commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/json/path.hpp"
#include "velmora/result.hpp"

namespace velmora::config {

struct ExtensionsConfig {
    std::vector<std::string> web_store;          // Chrome Web Store ids
    std::vector<std::filesystem::path> unpacked;  // folders of unpacked extensions
    bool operator==(const ExtensionsConfig&) const = default;

    static constexpr auto json_record() {
        return json::record("ExtensionsConfig", json::field("web_store", &ExtensionsConfig::web_store, json::has_default),
                            json::field("unpacked", &ExtensionsConfig::unpacked, json::has_default));
    }

    // Replaces a first segment `~` of every unpacked folder by `home` (none when HOME is not
    // set), in normal form. Fails with the message of the first folder that cannot be expanded.
    Result<Unit, std::string> expand_home(const std::optional<std::string>& home);

    // Every web-store id, then every folder: fails with the message of the first fault.
    Result<Unit, std::string> validate() const;
};

// Idle times in whole seconds; none is "never".
struct IdleConfig {
    std::optional<std::uint64_t> blank_after_seconds;
    std::optional<std::uint64_t> warn_before_seconds;
    std::optional<std::uint64_t> lock_after_seconds;
    bool operator==(const IdleConfig&) const = default;

    static constexpr auto json_record() {
        return json::record("IdleConfig", json::field("blank_after_seconds", &IdleConfig::blank_after_seconds, json::has_default),
                            json::field("warn_before_seconds", &IdleConfig::warn_before_seconds, json::has_default),
                            json::field("lock_after_seconds", &IdleConfig::lock_after_seconds, json::has_default));
    }

    Result<Unit, std::string> validate() const;
};

struct LockConfig {
    std::optional<std::string> pam_service;
    bool operator==(const LockConfig&) const = default;

    static constexpr auto json_record() {
        return json::record("LockConfig", json::field("pam_service", &LockConfig::pam_service, json::has_default));
    }

    // The PAM service the lock screen checks a passphrase against.
    std::string_view service() const { return pam_service ? std::string_view(*pam_service) : "velmora"; }

    Result<Unit, std::string> validate() const;
};

// The flags the Lockdown portal publishes to applications.
struct LockdownConfig {
    bool disable_printing = false;
    bool disable_save_to_disk = false;
    bool disable_application_handlers = false;
    bool disable_location = false;
    bool disable_camera = false;
    bool disable_microphone = false;
    bool disable_sound_output = false;
    bool operator==(const LockdownConfig&) const = default;

    static constexpr auto json_record() {
        return json::record(
            "LockdownConfig", json::field("disable_printing", &LockdownConfig::disable_printing, json::has_default),
            json::field("disable_save_to_disk", &LockdownConfig::disable_save_to_disk, json::has_default),
            json::field("disable_application_handlers", &LockdownConfig::disable_application_handlers, json::has_default),
            json::field("disable_location", &LockdownConfig::disable_location, json::has_default),
            json::field("disable_camera", &LockdownConfig::disable_camera, json::has_default),
            json::field("disable_microphone", &LockdownConfig::disable_microphone, json::has_default),
            json::field("disable_sound_output", &LockdownConfig::disable_sound_output, json::has_default));
    }
};

// Programs started once after the session document is written: the program, then its
// arguments, with no shell in between.
struct StartupConfig {
    std::vector<std::vector<std::string>> commands;
    bool operator==(const StartupConfig&) const = default;

    static constexpr auto json_record() {
        return json::record("StartupConfig", json::field("commands", &StartupConfig::commands, json::has_default));
    }

    Result<Unit, std::string> validate() const;
};

}  // namespace velmora::config
