#pragma once
// The smaller sections of the configuration: extensions, idle timeouts, the lock screen's PAM
// service, lockdown flags and start-up commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::config {

struct ExtensionsConfig {
    std::vector<std::string> web_store;          // Chrome Web Store ids
    std::vector<std::filesystem::path> unpacked;  // folders of unpacked extensions
    bool operator==(const ExtensionsConfig&) const = default;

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

    Result<Unit, std::string> validate() const;
};

struct LockConfig {
    std::optional<std::string> pam_service;
    bool operator==(const LockConfig&) const = default;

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

};

// Programs started once after the session document is written: the program, then its
// arguments, with no shell in between.
struct StartupConfig {
    std::vector<std::vector<std::string>> commands;
    bool operator==(const StartupConfig&) const = default;

    Result<Unit, std::string> validate() const;
};

}  // namespace velmora::config
