#pragma once
// The desktop's one answer to one control request, tagged by "type".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/json/path.hpp"
#include "velmora/launch/extensions.hpp"
#include "velmora/launch/history.hpp"
#include "velmora/launch/media_devices.hpp"
#include "velmora/launch/site_data.hpp"
#include "velmora/launch/site_permissions.hpp"

namespace velmora::launch::control {

// The desktop's settings files; an absent one is written as null, never left out.
struct SettingsFiles {
    std::optional<std::filesystem::path> config;     // none: the desktop runs without one
    std::optional<std::filesystem::path> evaluated;  // none: the configuration is no module
    std::optional<std::filesystem::path> shell;      // none: the shell came as a package
    std::optional<std::filesystem::path> options;    // the served shell's options declaration
    static constexpr auto json_record() {
        return json::record("SettingsFiles", json::field("config", &SettingsFiles::config),
                            json::field("evaluated", &SettingsFiles::evaluated),
                            json::field("shell", &SettingsFiles::shell),
                            json::field("options", &SettingsFiles::options));
    }
    bool operator==(const SettingsFiles&) const = default;
};

namespace responses {
struct Shell {
    std::filesystem::path module;
    static constexpr auto json_variant() { return json::variant("shell", "Shell", json::field("module", &Shell::module)); }
    bool operator==(const Shell&) const = default;
};
struct Opened {
    static constexpr auto json_variant() { return json::unit_variant("opened", "Opened"); }
    bool operator==(const Opened&) const = default;
};
struct Captured {
    std::filesystem::path file;
    static constexpr auto json_variant() {
        return json::variant("captured", "Captured", json::field("file", &Captured::file));
    }
    bool operator==(const Captured&) const = default;
};
struct Canceled {
    static constexpr auto json_variant() { return json::unit_variant("canceled", "Canceled"); }
    bool operator==(const Canceled&) const = default;
};
struct Copied {
    static constexpr auto json_variant() { return json::unit_variant("copied", "Copied"); }
    bool operator==(const Copied&) const = default;
};
struct Sent {
    static constexpr auto json_variant() { return json::unit_variant("sent", "Sent"); }
    bool operator==(const Sent&) const = default;
};
struct SettingsFiles {
    control::SettingsFiles files;
    static constexpr auto json_variant() {
        return json::variant("settings_files", "SettingsFiles", json::field("files", &SettingsFiles::files));
    }
    bool operator==(const SettingsFiles&) const = default;
};
struct SitePermissions {
    site_permissions::SiteSettings settings;
    static constexpr auto json_variant() {
        return json::wrapping("site_permissions", "SitePermissions", &SitePermissions::settings);
    }
    bool operator==(const SitePermissions&) const = default;
};
struct Stored {
    static constexpr auto json_variant() { return json::unit_variant("stored", "Stored"); }
    bool operator==(const Stored&) const = default;
};
struct LoadedUnpacked {
    std::string id;
    static constexpr auto json_variant() {
        return json::variant("loaded_unpacked", "LoadedUnpacked", json::field("id", &LoadedUnpacked::id));
    }
    bool operator==(const LoadedUnpacked&) const = default;
};
struct Uninstalled {
    static constexpr auto json_variant() { return json::unit_variant("uninstalled", "Uninstalled"); }
    bool operator==(const Uninstalled&) const = default;
};
struct ConfigExtensions {
    std::vector<std::string> ids;
    static constexpr auto json_variant() {
        return json::variant("config_extensions", "ConfigExtensions", json::field("ids", &ConfigExtensions::ids));
    }
    bool operator==(const ConfigExtensions&) const = default;
};
struct MediaDevices {
    media_devices::MediaDevices devices;
    static constexpr auto json_variant() { return json::wrapping("media_devices", "MediaDevices", &MediaDevices::devices); }
    bool operator==(const MediaDevices&) const = default;
};
struct Extensions {
    std::vector<extensions::InstalledExtension> extensions;
    static constexpr auto json_variant() {
        return json::variant("extensions", "Extensions", json::field("extensions", &Extensions::extensions));
    }
    bool operator==(const Extensions&) const = default;
};
struct History {
    std::vector<history::HistoryItem> items;
    static constexpr auto json_variant() { return json::variant("history", "History", json::field("items", &History::items)); }
    bool operator==(const History&) const = default;
};
struct Visits {
    std::vector<double> times;
    static constexpr auto json_variant() { return json::variant("visits", "Visits", json::field("times", &Visits::times)); }
    bool operator==(const Visits&) const = default;
};
struct Deleted {
    static constexpr auto json_variant() { return json::unit_variant("deleted", "Deleted"); }
    bool operator==(const Deleted&) const = default;
};
struct Cleared {
    static constexpr auto json_variant() { return json::unit_variant("cleared", "Cleared"); }
    bool operator==(const Cleared&) const = default;
};
struct SiteData {
    std::vector<site_data::SiteData> sites;
    static constexpr auto json_variant() {
        return json::variant("site_data", "SiteData", json::field("sites", &SiteData::sites));
    }
    bool operator==(const SiteData&) const = default;
};
struct DisableWhileTyping {
    bool enabled = false;  // true: on
    static constexpr auto json_variant() {
        return json::variant("disable_while_typing", "DisableWhileTyping",
                             json::field("enabled", &DisableWhileTyping::enabled));
    }
    bool operator==(const DisableWhileTyping&) const = default;
};
struct Refused {
    std::string why;  // a sentence for people
    static constexpr auto json_variant() { return json::variant("refused", "Refused", json::field("why", &Refused::why)); }
    bool operator==(const Refused&) const = default;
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
    static constexpr auto json_tagged() { return json::tagged("type", "Response"); }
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
