#pragma once
// The desktop's one answer to one control request, tagged by "type".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/launch/command.hpp"

namespace velmora::launch::control {

// The desktop's settings files; an absent one is written as null, never left out.
struct SettingsFiles {
    std::optional<std::filesystem::path> config;     // none: the desktop runs without one
    std::optional<std::filesystem::path> evaluated;  // none: the configuration is no module
    std::optional<std::filesystem::path> shell;      // none: the shell came as a package
    std::optional<std::filesystem::path> options;    // the served shell's options declaration
    bool operator==(const SettingsFiles&) const = default;
};

namespace responses {
// The answers that carry what the engine replied are the engine's own reply records.
using Opened = command::replies::Opened;
using SitePermissions = command::replies::SitePermissions;
using LoadedUnpacked = command::replies::LoadedUnpacked;
using Uninstalled = command::replies::Uninstalled;
using ConfigExtensions = command::replies::ConfigExtensions;
using MediaDevices = command::replies::MediaDevices;
using Extensions = command::replies::Extensions;
using History = command::replies::History;
using Visits = command::replies::Visits;
using Deleted = command::replies::Deleted;
using Cleared = command::replies::Cleared;
using SiteData = command::replies::SiteData;
using DisableWhileTyping = command::replies::DisableWhileTyping;
using Refused = command::replies::Refused;

struct Shell {
    std::filesystem::path module;
    bool operator==(const Shell&) const = default;
};
struct Captured {
    std::filesystem::path file;
    bool operator==(const Captured&) const = default;
};
struct Canceled {
    bool operator==(const Canceled&) const = default;
};
struct Copied {
    bool operator==(const Copied&) const = default;
};
struct Sent {
    bool operator==(const Sent&) const = default;
};
struct SettingsFiles {
    control::SettingsFiles files;
    bool operator==(const SettingsFiles&) const = default;
};
struct Stored {
    bool operator==(const Stored&) const = default;
};
}  // namespace responses

struct Response
    : std::variant<responses::Shell, responses::Opened, responses::Captured, responses::Canceled, responses::Copied,
                   responses::Sent, responses::SettingsFiles, responses::SitePermissions, responses::Stored,
                   responses::LoadedUnpacked, responses::Uninstalled, responses::ConfigExtensions,
                   responses::MediaDevices, responses::Extensions, responses::History, responses::Visits,
                   responses::Deleted, responses::Cleared, responses::SiteData, responses::DisableWhileTyping,
                   responses::Refused> {
    using variant::variant;
    bool operator==(const Response&) const = default;
};

// Reads the answer text: one response object, then only JSON white space.
Result<Response, json::Error> parse_response(std::string_view text);

// Compact JSON with a line feed appended.
std::string to_line(const Response& response);

// Whether every path the response names is UTF-8, as the JSON form needs.
bool paths_are_text(const Response& response);

// One line for messages: "Shell { module: \"/s/shell.js\" }", "Opened".
std::string debug_text(const Response& response);

}  // namespace velmora::launch::control

VELMORA_JSON_EXTERN(velmora::launch::control::Response);
