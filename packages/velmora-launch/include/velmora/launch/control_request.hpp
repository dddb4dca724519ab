#pragma once
// One request on the control socket: a compact JSON object tagged by "type".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/launch/history.hpp"
#include "velmora/launch/media_devices.hpp"
#include "velmora/launch/site_permissions.hpp"

namespace velmora::launch::control {

enum class Switch { On, Off, Toggle };

namespace requests {
struct WhichShell {
    bool operator==(const WhichShell&) const = default;
};
struct SettingsFiles {
    bool operator==(const SettingsFiles&) const = default;
};
struct SitePermissions {
    bool operator==(const SitePermissions&) const = default;
};
struct ConfigExtensions {
    bool operator==(const ConfigExtensions&) const = default;
};
struct MediaDevices {
    bool operator==(const MediaDevices&) const = default;
};
struct Extensions {
    bool operator==(const Extensions&) const = default;
};
struct SiteData {
    bool operator==(const SiteData&) const = default;
};

struct LoadShell {
    std::filesystem::path root;  // the folder that holds the built shell module
    std::filesystem::path module;  // the module's file name inside root
    bool operator==(const LoadShell&) const = default;
};
struct OpenUrl {
    std::string url;
    bool operator==(const OpenUrl&) const = default;
};
struct OpenApp {
    std::string url;
    bool operator==(const OpenApp&) const = default;
};
struct RunApp {
    std::filesystem::path root;
    std::filesystem::path module;
    bool operator==(const RunApp&) const = default;
};
struct Screenshot {
    std::optional<std::filesystem::path> file;  // none: the shell offers the shot to the user
    bool operator==(const Screenshot&) const = default;
};
struct SendShell {
    std::vector<std::string> command;
    bool operator==(const SendShell&) const = default;
};
struct SetSitePermission {
    site_permissions::SitePermission site;
    bool operator==(const SetSitePermission&) const = default;
};
struct LoadUnpacked {
    std::filesystem::path directory;
    bool operator==(const LoadUnpacked&) const = default;
};
struct UninstallExtension {
    std::string id;
    bool operator==(const UninstallExtension&) const = default;
};
struct SetMediaDevice {
    media_devices::MediaKind kind{};
    std::string id;
    bool operator==(const SetMediaDevice&) const = default;
};
struct SetExtensionEnabled {
    std::string id;
    bool enabled = false;
    bool operator==(const SetExtensionEnabled&) const = default;
};
// The query's keys stand beside "type".
struct History {
    history::HistoryQuery query;
    bool operator==(const History&) const = default;
};
struct Visits {
    std::string url;
    bool operator==(const Visits&) const = default;
};
struct DeleteHistory {
    std::vector<double> visits;
    bool operator==(const DeleteHistory&) const = default;
};
// The record's keys stand beside "type".
struct ClearBrowsingData {
    history::BrowsingData data;
    bool operator==(const ClearBrowsingData&) const = default;
};
struct ClearSiteData {
    std::string host;
    bool operator==(const ClearSiteData&) const = default;
};
// None only asks for the setting.
struct DisableWhileTyping {
    std::optional<Switch> to;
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

VELMORA_JSON_EXTERN(velmora::launch::control::Request);
