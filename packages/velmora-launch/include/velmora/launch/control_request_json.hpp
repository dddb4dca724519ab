/*
 * Give the records of control_request.hpp their JSON form as free functions taking json::Of<T>, so
 * the records themselves stay plain and only the sources that read or write them include this.
 * Each function sits in the namespace of the record it maps, where a call with json::Of<T> can
 * find it through argument-dependent lookup on T. Most requests are a tag with named fields;
 * History and ClearBrowsingData instead use json::wrapping, which places their inner record's keys
 * beside "type". The nested records take their mappings from the history, media devices and site
 * permissions headers included above.
 */
#pragma once
// The JSON mapping of the records in control_request.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/json/path.hpp"
#include "velmora/launch/control_request.hpp"
#include "velmora/launch/history_json.hpp"
#include "velmora/launch/media_devices_json.hpp"
#include "velmora/launch/site_permissions_json.hpp"

namespace velmora::launch::control {

// The same three texts as the command line's Switch, so both enums read and write alike.
constexpr auto json_values(Switch) { return json::values("on", "off", "toggle"); }

// The key that picks the alternative, as on the command line's side.
constexpr auto json_tagged(json::Of<Request>) { return json::tagged("type", "Request"); }

}  // namespace velmora::launch::control

namespace velmora::launch::control::requests {

// Unit variants from here to SiteData carry no fields; the tag is the whole request.
constexpr auto json_variant(json::Of<WhichShell>) { return json::unit_variant("which_shell", "WhichShell"); }

constexpr auto json_variant(json::Of<SettingsFiles>) { return json::unit_variant("settings_files", "SettingsFiles"); }

constexpr auto json_variant(json::Of<SitePermissions>) { return json::unit_variant("site_permissions", "SitePermissions"); }

constexpr auto json_variant(json::Of<ConfigExtensions>) { return json::unit_variant("config_extensions", "ConfigExtensions"); }

constexpr auto json_variant(json::Of<MediaDevices>) { return json::unit_variant("media_devices", "MediaDevices"); }

constexpr auto json_variant(json::Of<Extensions>) { return json::unit_variant("extensions", "Extensions"); }

constexpr auto json_variant(json::Of<SiteData>) { return json::unit_variant("site_data", "SiteData"); }

// Fields are filesystem paths here. request_text gives nothing when one is not UTF-8, because the
// JSON form only holds text.
constexpr auto json_variant(json::Of<LoadShell>) {
    return json::variant("load_shell", "LoadShell", json::field("root", &LoadShell::root),
                         json::field("module", &LoadShell::module));
}

constexpr auto json_variant(json::Of<OpenUrl>) { return json::variant("open_url", "OpenUrl", json::field("url", &OpenUrl::url)); }

constexpr auto json_variant(json::Of<OpenApp>) { return json::variant("open_app", "OpenApp", json::field("url", &OpenApp::url)); }

constexpr auto json_variant(json::Of<RunApp>) {
    return json::variant("run_app", "RunApp", json::field("root", &RunApp::root),
                         json::field("module", &RunApp::module));
}

// file is optional. No file means the shell offers the shot to the user.
constexpr auto json_variant(json::Of<Screenshot>) {
    return json::variant("screenshot", "Screenshot", json::field("file", &Screenshot::file));
}

constexpr auto json_variant(json::Of<SendShell>) {
    return json::variant("send_shell", "SendShell", json::field("command", &SendShell::command));
}

// site nests a whole SitePermission record, with its mapping from site_permissions_json.hpp, under
// the "site" key.
constexpr auto json_variant(json::Of<SetSitePermission>) {
    return json::variant("set_site_permission", "SetSitePermission", json::field("site", &SetSitePermission::site));
}

constexpr auto json_variant(json::Of<LoadUnpacked>) {
    return json::variant("load_unpacked", "LoadUnpacked", json::field("directory", &LoadUnpacked::directory));
}

constexpr auto json_variant(json::Of<UninstallExtension>) {
    return json::variant("uninstall_extension", "UninstallExtension", json::field("id", &UninstallExtension::id));
}

// kind uses the MediaKind mapping from media_devices_json.hpp.
constexpr auto json_variant(json::Of<SetMediaDevice>) {
    return json::variant("set_media_device", "SetMediaDevice", json::field("kind", &SetMediaDevice::kind),
                         json::field("id", &SetMediaDevice::id));
}

constexpr auto json_variant(json::Of<SetExtensionEnabled>) {
    return json::variant("set_extension_enabled", "SetExtensionEnabled", json::field("id", &SetExtensionEnabled::id),
                         json::field("enabled", &SetExtensionEnabled::enabled));
}

// wrapping gives no "query" key: the query's keys stand in the same object as "type":"history".
constexpr auto json_variant(json::Of<History>) { return json::wrapping("history", "History", &History::query); }

constexpr auto json_variant(json::Of<Visits>) { return json::variant("visits", "Visits", json::field("url", &Visits::url)); }

// visits is an array of numbers, read as doubles.
constexpr auto json_variant(json::Of<DeleteHistory>) {
    return json::variant("delete_history", "DeleteHistory", json::field("visits", &DeleteHistory::visits));
}

// As with History, the browsing data record's keys sit beside "type" rather than under a key of
// their own.
constexpr auto json_variant(json::Of<ClearBrowsingData>) {
    return json::wrapping("clear_browsing_data", "ClearBrowsingData", &ClearBrowsingData::data);
}

constexpr auto json_variant(json::Of<ClearSiteData>) {
    return json::variant("clear_site_data", "ClearSiteData", json::field("host", &ClearSiteData::host));
}

// to is optional. No value only asks for the setting.
constexpr auto json_variant(json::Of<DisableWhileTyping>) {
    return json::variant("disable_while_typing", "DisableWhileTyping", json::field("to", &DisableWhileTyping::to));
}

}  // namespace velmora::launch::control::requests
