#pragma once
// What the desktop's own web apps ask of the app host, and the answer each request gets.
// Most are relayed to the desktop's control socket; the settings files are served from disk
// and a folder is picked in the portal's dialog.
#include <string>
#include <variant>
#include <vector>

#include "velmora/json/value.hpp"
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
};
struct Write {
    Target file = Target::Config;
    std::string text;
};
struct SitePermissions {
};
struct SetSitePermission {
    site_permissions::SitePermission site;
};
struct LoadUnpacked {
    std::string directory;
};
struct UninstallExtension {
    std::string extension;
};
struct ConfigExtensions {
};
struct ChooseFolder {
};
struct MediaDevices {
};
struct SetMediaDevice {
    media_devices::MediaKind kind = media_devices::MediaKind::Camera;
    std::string device;
};
struct Extensions {
};
struct SetExtensionEnabled {
    std::string extension;
    bool enabled = false;
};
struct OpenUrl {
    std::string url;
};
// The query's keys stand beside "type".
struct History {
    history::HistoryQuery query;
};
struct Visits {
    std::string url;
};
struct DeleteHistory {
    std::vector<double> visits;
};
// The record's keys stand beside "type".
struct ClearBrowsingData {
    history::BrowsingData data;
};
struct SiteData {
};
struct ClearSiteData {
    std::string host;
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
