#pragma once
// What the desktop's own web apps ask of the app host, and the answer each request gets.
// Most are relayed to the desktop's control socket; the settings files are served from disk
// and a folder is picked in the portal's dialog.
#include <string>
#include <variant>
#include <vector>

#include "velmora/json.hpp"
#include "velmora/launch/app_host/services.hpp"
#include "velmora/launch/app_host/settings_files.hpp"
#include "velmora/launch/control_response.hpp"
#include "velmora/launch/history.hpp"
#include "velmora/launch/media_devices.hpp"
#include "velmora/launch/site_permissions.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::app_host {

namespace app_requests {
struct Read {
    static constexpr auto json_variant() { return json::unit_variant("read", "Read"); }
};
struct Write {
    Target file = Target::Config;
    std::string text;
    static constexpr auto json_variant() {
        return json::variant("write", "Write", json::field("file", &Write::file), json::field("text", &Write::text));
    }
};
struct SitePermissions {
    static constexpr auto json_variant() { return json::unit_variant("site_permissions", "SitePermissions"); }
};
struct SetSitePermission {
    site_permissions::SitePermission site;
    static constexpr auto json_variant() {
        return json::variant("set_site_permission", "SetSitePermission", json::field("site", &SetSitePermission::site));
    }
};
struct LoadUnpacked {
    std::string directory;
    static constexpr auto json_variant() {
        return json::variant("load_unpacked", "LoadUnpacked", json::field("directory", &LoadUnpacked::directory));
    }
};
struct UninstallExtension {
    std::string extension;
    static constexpr auto json_variant() {
        return json::variant("uninstall_extension", "UninstallExtension",
                             json::field("extension", &UninstallExtension::extension));
    }
};
struct ConfigExtensions {
    static constexpr auto json_variant() { return json::unit_variant("config_extensions", "ConfigExtensions"); }
};
struct ChooseFolder {
    static constexpr auto json_variant() { return json::unit_variant("choose_folder", "ChooseFolder"); }
};
struct MediaDevices {
    static constexpr auto json_variant() { return json::unit_variant("media_devices", "MediaDevices"); }
};
struct SetMediaDevice {
    media_devices::MediaKind kind = media_devices::MediaKind::Camera;
    std::string device;
    static constexpr auto json_variant() {
        return json::variant("set_media_device", "SetMediaDevice", json::field("kind", &SetMediaDevice::kind),
                             json::field("device", &SetMediaDevice::device));
    }
};
struct Extensions {
    static constexpr auto json_variant() { return json::unit_variant("extensions", "Extensions"); }
};
struct SetExtensionEnabled {
    std::string extension;
    bool enabled = false;
    static constexpr auto json_variant() {
        return json::variant("set_extension_enabled", "SetExtensionEnabled",
                             json::field("extension", &SetExtensionEnabled::extension),
                             json::field("enabled", &SetExtensionEnabled::enabled));
    }
};
struct OpenUrl {
    std::string url;
    static constexpr auto json_variant() { return json::variant("open_url", "OpenUrl", json::field("url", &OpenUrl::url)); }
};
// The query's keys stand beside "type".
struct History {
    history::HistoryQuery query;
    static constexpr auto json_variant() { return json::wrapping("history", "History", &History::query); }
};
struct Visits {
    std::string url;
    static constexpr auto json_variant() { return json::variant("visits", "Visits", json::field("url", &Visits::url)); }
};
struct DeleteHistory {
    std::vector<double> visits;
    static constexpr auto json_variant() {
        return json::variant("delete_history", "DeleteHistory", json::field("visits", &DeleteHistory::visits));
    }
};
// The record's keys stand beside "type".
struct ClearBrowsingData {
    history::BrowsingData data;
    static constexpr auto json_variant() {
        return json::wrapping("clear_browsing_data", "ClearBrowsingData", &ClearBrowsingData::data);
    }
};
struct SiteData {
    static constexpr auto json_variant() { return json::unit_variant("site_data", "SiteData"); }
};
struct ClearSiteData {
    std::string host;
    static constexpr auto json_variant() {
        return json::variant("clear_site_data", "ClearSiteData", json::field("host", &ClearSiteData::host));
    }
};
}  // namespace app_requests

struct AppRequest
    : std::variant<app_requests::Read, app_requests::Write, app_requests::SitePermissions,
                   app_requests::SetSitePermission, app_requests::LoadUnpacked, app_requests::UninstallExtension,
                   app_requests::ConfigExtensions, app_requests::ChooseFolder, app_requests::MediaDevices,
                   app_requests::SetMediaDevice, app_requests::Extensions, app_requests::SetExtensionEnabled,
                   app_requests::OpenUrl, app_requests::History, app_requests::Visits, app_requests::DeleteHistory,
                   app_requests::ClearBrowsingData, app_requests::SiteData, app_requests::ClearSiteData> {
    using variant::variant;
    static constexpr auto json_tagged() { return json::tagged("type", "AppRequest"); }
};

// The answer to one request value, "id" echoed (null when it had none), its objects' keys in
// byte order; a failure is the answer {"type":"refused","why":...}. Never fails.
json::Value answer(const json::Value& request, const HostServices& services);

// An answer of this type with these members beside "type".
json::Value typed(std::string type, json::Object members = {});

// A refusal carrying `id`.
json::Value refusal(std::string why, json::Value id);

// The answer without its id, or the failure text.
Result<json::Value, std::string> carry_out(const AppRequest& request, const HostServices& services);

// Why a response other than the expected one fails: the desktop's own refusal, or
// "the desktop answered <response>, which was not asked".
std::string refusal_or_surprise(const control::Response& response);

}  // namespace velmora::launch::app_host
