#pragma once
// One request on the control socket: a compact JSON object tagged by "type".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/json/path.hpp"
#include "velmora/launch/history.hpp"
#include "velmora/launch/media_devices.hpp"
#include "velmora/launch/site_permissions.hpp"

namespace velmora::launch::control {

enum class Switch { On, Off, Toggle };
constexpr auto json_values(Switch) { return json::values("on", "off", "toggle"); }

namespace requests {
struct WhichShell {
    static constexpr auto json_variant() { return json::unit_variant("which_shell", "WhichShell"); }
    bool operator==(const WhichShell&) const = default;
};
struct SettingsFiles {
    static constexpr auto json_variant() { return json::unit_variant("settings_files", "SettingsFiles"); }
    bool operator==(const SettingsFiles&) const = default;
};
struct SitePermissions {
    static constexpr auto json_variant() { return json::unit_variant("site_permissions", "SitePermissions"); }
    bool operator==(const SitePermissions&) const = default;
};
struct ConfigExtensions {
    static constexpr auto json_variant() { return json::unit_variant("config_extensions", "ConfigExtensions"); }
    bool operator==(const ConfigExtensions&) const = default;
};
struct MediaDevices {
    static constexpr auto json_variant() { return json::unit_variant("media_devices", "MediaDevices"); }
    bool operator==(const MediaDevices&) const = default;
};
struct Extensions {
    static constexpr auto json_variant() { return json::unit_variant("extensions", "Extensions"); }
    bool operator==(const Extensions&) const = default;
};
struct SiteData {
    static constexpr auto json_variant() { return json::unit_variant("site_data", "SiteData"); }
    bool operator==(const SiteData&) const = default;
};

struct LoadShell {
    std::filesystem::path root;  // the folder that holds the built shell module
    std::filesystem::path module;  // the module's file name inside root
    static constexpr auto json_variant() {
        return json::variant("load_shell", "LoadShell", json::field("root", &LoadShell::root),
                             json::field("module", &LoadShell::module));
    }
    bool operator==(const LoadShell&) const = default;
};
struct OpenUrl {
    std::string url;
    static constexpr auto json_variant() { return json::variant("open_url", "OpenUrl", json::field("url", &OpenUrl::url)); }
    bool operator==(const OpenUrl&) const = default;
};
struct OpenApp {
    std::string url;
    static constexpr auto json_variant() { return json::variant("open_app", "OpenApp", json::field("url", &OpenApp::url)); }
    bool operator==(const OpenApp&) const = default;
};
struct RunApp {
    std::filesystem::path root;
    std::filesystem::path module;
    static constexpr auto json_variant() {
        return json::variant("run_app", "RunApp", json::field("root", &RunApp::root),
                             json::field("module", &RunApp::module));
    }
    bool operator==(const RunApp&) const = default;
};
struct Screenshot {
    std::optional<std::filesystem::path> file;  // none: the shell offers the shot to the user
    static constexpr auto json_variant() {
        return json::variant("screenshot", "Screenshot", json::field("file", &Screenshot::file));
    }
    bool operator==(const Screenshot&) const = default;
};
struct SendShell {
    std::vector<std::string> command;
    static constexpr auto json_variant() {
        return json::variant("send_shell", "SendShell", json::field("command", &SendShell::command));
    }
    bool operator==(const SendShell&) const = default;
};
struct SetSitePermission {
    site_permissions::SitePermission site;
    static constexpr auto json_variant() {
        return json::variant("set_site_permission", "SetSitePermission", json::field("site", &SetSitePermission::site));
    }
    bool operator==(const SetSitePermission&) const = default;
};
struct LoadUnpacked {
    std::filesystem::path directory;
    static constexpr auto json_variant() {
        return json::variant("load_unpacked", "LoadUnpacked", json::field("directory", &LoadUnpacked::directory));
    }
    bool operator==(const LoadUnpacked&) const = default;
};
struct UninstallExtension {
    std::string id;
    static constexpr auto json_variant() {
        return json::variant("uninstall_extension", "UninstallExtension", json::field("id", &UninstallExtension::id));
    }
    bool operator==(const UninstallExtension&) const = default;
};
struct SetMediaDevice {
    media_devices::MediaKind kind{};
    std::string id;
    static constexpr auto json_variant() {
        return json::variant("set_media_device", "SetMediaDevice", json::field("kind", &SetMediaDevice::kind),
                             json::field("id", &SetMediaDevice::id));
    }
    bool operator==(const SetMediaDevice&) const = default;
};
struct SetExtensionEnabled {
    std::string id;
    bool enabled = false;
    static constexpr auto json_variant() {
        return json::variant("set_extension_enabled", "SetExtensionEnabled", json::field("id", &SetExtensionEnabled::id),
                             json::field("enabled", &SetExtensionEnabled::enabled));
    }
    bool operator==(const SetExtensionEnabled&) const = default;
};
// The query's keys stand beside "type".
struct History {
    history::HistoryQuery query;
    static constexpr auto json_variant() { return json::wrapping("history", "History", &History::query); }
    bool operator==(const History&) const = default;
};
struct Visits {
    std::string url;
    static constexpr auto json_variant() { return json::variant("visits", "Visits", json::field("url", &Visits::url)); }
    bool operator==(const Visits&) const = default;
};
struct DeleteHistory {
    std::vector<double> visits;
    static constexpr auto json_variant() {
        return json::variant("delete_history", "DeleteHistory", json::field("visits", &DeleteHistory::visits));
    }
    bool operator==(const DeleteHistory&) const = default;
};
// The record's keys stand beside "type".
struct ClearBrowsingData {
    history::BrowsingData data;
    static constexpr auto json_variant() {
        return json::wrapping("clear_browsing_data", "ClearBrowsingData", &ClearBrowsingData::data);
    }
    bool operator==(const ClearBrowsingData&) const = default;
};
struct ClearSiteData {
    std::string host;
    static constexpr auto json_variant() {
        return json::variant("clear_site_data", "ClearSiteData", json::field("host", &ClearSiteData::host));
    }
    bool operator==(const ClearSiteData&) const = default;
};
// None only asks for the setting.
struct DisableWhileTyping {
    std::optional<Switch> to;
    static constexpr auto json_variant() {
        return json::variant("disable_while_typing", "DisableWhileTyping", json::field("to", &DisableWhileTyping::to));
    }
    bool operator==(const DisableWhileTyping&) const = default;
};
}  // namespace requests

struct Request
    : std::variant<requests::WhichShell, requests::LoadShell, requests::OpenUrl, requests::OpenApp, requests::RunApp,
                   requests::Screenshot, requests::SendShell, requests::SettingsFiles, requests::SitePermissions,
                   requests::SetSitePermission, requests::LoadUnpacked, requests::UninstallExtension,
                   requests::ConfigExtensions, requests::MediaDevices, requests::SetMediaDevice, requests::Extensions,
                   requests::SetExtensionEnabled, requests::History, requests::Visits, requests::DeleteHistory,
                   requests::ClearBrowsingData, requests::SiteData, requests::ClearSiteData,
                   requests::DisableWhileTyping> {
    using variant::variant;
    static constexpr auto json_tagged() { return json::tagged("type", "Request"); }
    bool operator==(const Request&) const = default;
};

// Reads one request from the trimmed line; only JSON white space may follow the object
// ("trailing characters" with the place of the first other byte).
Result<Request, json::Error> parse_request(std::string_view text);

// The first path the request carries that is not UTF-8, shown with replacement characters.
std::optional<std::string> path_not_text(const Request& request);

// Compact JSON without a line end; none when a path it carries is not UTF-8, which no
// request can hold.
std::optional<std::string> request_text(const Request& request);

}  // namespace velmora::launch::control
