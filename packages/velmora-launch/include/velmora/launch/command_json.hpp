#pragma once
// The JSON mapping of the records in command.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/json/path.hpp"
#include "velmora/launch/command.hpp"
#include "velmora/launch/extensions_json.hpp"
#include "velmora/launch/history_json.hpp"
#include "velmora/launch/media_devices_json.hpp"
#include "velmora/launch/site_data_json.hpp"
#include "velmora/launch/site_permissions_json.hpp"

namespace velmora::launch::command {

constexpr auto json_variant(json::Of<LoadShell>) {
    return json::variant("load_shell", "LoadShell", json::field("version", &LoadShell::version),
                         json::field("root", &LoadShell::root), json::field("module", &LoadShell::module));
}

constexpr auto json_variant(json::Of<RunApp>) {
    return json::variant("run_app", "RunApp", json::field("version", &RunApp::version), json::field("root", &RunApp::root),
                         json::field("module", &RunApp::module));
}

constexpr auto json_variant(json::Of<OpenUrl>) {
    return json::variant("open_url", "OpenUrl", json::field("version", &OpenUrl::version), json::field("url", &OpenUrl::url),
                         json::field("app", &OpenUrl::app, json::omit_if_none));
}

constexpr auto json_variant(json::Of<SitePermissions>) {
    return json::variant("site_permissions", "SitePermissions", json::field("version", &SitePermissions::version));
}

constexpr auto json_variant(json::Of<SetSitePermission>) {
    return json::variant("set_site_permission", "SetSitePermission", json::field("version", &SetSitePermission::version),
                         json::field("origin", &SetSitePermission::origin),
                         json::field("permission", &SetSitePermission::permission),
                         json::field("setting", &SetSitePermission::setting));
}

constexpr auto json_variant(json::Of<LoadUnpacked>) {
    return json::variant("load_unpacked", "LoadUnpacked", json::field("version", &LoadUnpacked::version),
                         json::field("directory", &LoadUnpacked::directory));
}

constexpr auto json_variant(json::Of<UninstallExtension>) {
    return json::variant("uninstall_extension", "UninstallExtension", json::field("version", &UninstallExtension::version),
                         json::field("id", &UninstallExtension::id));
}

constexpr auto json_variant(json::Of<ConfigExtensions>) {
    return json::variant("config_extensions", "ConfigExtensions", json::field("version", &ConfigExtensions::version));
}

constexpr auto json_variant(json::Of<MediaDevices>) {
    return json::variant("media_devices", "MediaDevices", json::field("version", &MediaDevices::version));
}

constexpr auto json_variant(json::Of<SetMediaDevice>) {
    return json::variant("set_media_device", "SetMediaDevice", json::field("version", &SetMediaDevice::version),
                         json::field("kind", &SetMediaDevice::kind), json::field("id", &SetMediaDevice::id));
}

constexpr auto json_variant(json::Of<Extensions>) {
    return json::variant("extensions", "Extensions", json::field("version", &Extensions::version));
}

constexpr auto json_variant(json::Of<SetExtensionEnabled>) {
    return json::variant("set_extension_enabled", "SetExtensionEnabled", json::field("version", &SetExtensionEnabled::version),
                         json::field("id", &SetExtensionEnabled::id),
                         json::field("enabled", &SetExtensionEnabled::enabled));
}

constexpr auto json_variant(json::Of<History>) {
    return json::variant("history", "History", json::field("version", &History::version), json::field("text", &History::text),
                         json::field("end_time", &History::end_time),
                         json::field("max_results", &History::max_results));
}

constexpr auto json_variant(json::Of<Visits>) {
    return json::variant("visits", "Visits", json::field("version", &Visits::version), json::field("url", &Visits::url));
}

constexpr auto json_variant(json::Of<DeleteHistory>) {
    return json::variant("delete_history", "DeleteHistory", json::field("version", &DeleteHistory::version),
                         json::field("visits", &DeleteHistory::visits));
}

constexpr auto json_variant(json::Of<ClearBrowsingData>) {
    return json::variant("clear_browsing_data", "ClearBrowsingData", json::field("version", &ClearBrowsingData::version),
                         json::field("since", &ClearBrowsingData::since),
                         json::field("types", &ClearBrowsingData::types),
                         json::field("origins", &ClearBrowsingData::origins, json::omit_if_none));
}

constexpr auto json_variant(json::Of<SiteData>) {
    return json::variant("site_data", "SiteData", json::field("version", &SiteData::version));
}

constexpr auto json_variant(json::Of<ClearSiteData>) {
    return json::variant("clear_site_data", "ClearSiteData", json::field("version", &ClearSiteData::version),
                         json::field("host", &ClearSiteData::host));
}

constexpr auto json_variant(json::Of<DisableWhileTyping>) {
    return json::variant("disable_while_typing", "DisableWhileTyping", json::field("version", &DisableWhileTyping::version),
                         json::field("enabled", &DisableWhileTyping::enabled, json::omit_if_none));
}

constexpr auto json_tagged(json::Of<Command>) { return json::tagged("type", "Command"); }

constexpr auto json_tagged(json::Of<Reply>) { return json::tagged("type", "Reply"); }

}  // namespace velmora::launch::command

namespace velmora::launch::command::replies {

constexpr auto json_variant(json::Of<Loaded>) { return json::unit_variant("loaded", "Loaded"); }

constexpr auto json_variant(json::Of<Opened>) { return json::unit_variant("opened", "Opened"); }

constexpr auto json_variant(json::Of<SitePermissions>) {
    return json::wrapping("site_permissions", "SitePermissions", &SitePermissions::settings);
}

constexpr auto json_variant(json::Of<Set>) { return json::unit_variant("set", "Set"); }

constexpr auto json_variant(json::Of<LoadedUnpacked>) {
    return json::variant("loaded_unpacked", "LoadedUnpacked", json::field("id", &LoadedUnpacked::id));
}

constexpr auto json_variant(json::Of<Uninstalled>) { return json::unit_variant("uninstalled", "Uninstalled"); }

constexpr auto json_variant(json::Of<ConfigExtensions>) {
    return json::variant("config_extensions", "ConfigExtensions", json::field("ids", &ConfigExtensions::ids));
}

constexpr auto json_variant(json::Of<MediaDevices>) {
    return json::wrapping("media_devices", "MediaDevices", &MediaDevices::devices);
}

constexpr auto json_variant(json::Of<Extensions>) {
    return json::variant("extensions", "Extensions", json::field("extensions", &Extensions::extensions));
}

constexpr auto json_variant(json::Of<History>) {
    return json::variant("history", "History", json::field("items", &History::items));
}

constexpr auto json_variant(json::Of<Visits>) {
    return json::variant("visits", "Visits", json::field("times", &Visits::times));
}

constexpr auto json_variant(json::Of<Deleted>) { return json::unit_variant("deleted", "Deleted"); }

constexpr auto json_variant(json::Of<Cleared>) { return json::unit_variant("cleared", "Cleared"); }

constexpr auto json_variant(json::Of<SiteData>) {
    return json::variant("site_data", "SiteData", json::field("sites", &SiteData::sites));
}

constexpr auto json_variant(json::Of<DisableWhileTyping>) {
    return json::variant("disable_while_typing", "DisableWhileTyping",
                         json::field("enabled", &DisableWhileTyping::enabled));
}

constexpr auto json_variant(json::Of<Refused>) {
    return json::variant("refused", "Refused", json::field("why", &Refused::why));
}

}  // namespace velmora::launch::command::replies
