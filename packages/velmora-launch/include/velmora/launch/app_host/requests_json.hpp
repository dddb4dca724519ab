/*
 * Gives each request record its JSON form. Every json_variant names the tag that "type" holds for
 * that record and the members read beside it. json_tagged at the end makes "type" the key that
 * picks the alternative of AppRequest. Records without members are bare tags, as in
 * {"type":"read"}. History and ClearBrowsingData wrap a record whose own keys sit beside "type".
 */
#pragma once
// The JSON mapping of the records in requests.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/launch/app_host/requests.hpp"
#include "velmora/launch/app_host/settings_files_json.hpp"
#include "velmora/launch/control_response_json.hpp"
#include "velmora/launch/history_json.hpp"
#include "velmora/launch/media_devices_json.hpp"
#include "velmora/launch/site_permissions_json.hpp"

namespace velmora::launch::app_host::app_requests {

// A unit variant carries nothing but its tag.
constexpr auto json_variant(json::Of<Read>) { return json::unit_variant("read", "Read"); }

constexpr auto json_variant(json::Of<Write>) {
    // file reads through Target's values, so it is "config" or "shell", as in
    // {"type":"write","file":"shell","text":"..."}.
    return json::variant("write", "Write", json::field("file", &Write::file), json::field("text", &Write::text));
}

constexpr auto json_variant(json::Of<SitePermissions>) { return json::unit_variant("site_permissions", "SitePermissions"); }

constexpr auto json_variant(json::Of<SetSitePermission>) {
    // The whole SitePermission record sits under "site", mapped by site_permissions_json.
    return json::variant("set_site_permission", "SetSitePermission", json::field("site", &SetSitePermission::site));
}

constexpr auto json_variant(json::Of<LoadUnpacked>) {
    return json::variant("load_unpacked", "LoadUnpacked", json::field("directory", &LoadUnpacked::directory));
}

constexpr auto json_variant(json::Of<UninstallExtension>) {
    return json::variant("uninstall_extension", "UninstallExtension",
                         json::field("extension", &UninstallExtension::extension));
}

constexpr auto json_variant(json::Of<ConfigExtensions>) { return json::unit_variant("config_extensions", "ConfigExtensions"); }

constexpr auto json_variant(json::Of<ChooseFolder>) { return json::unit_variant("choose_folder", "ChooseFolder"); }

constexpr auto json_variant(json::Of<MediaDevices>) { return json::unit_variant("media_devices", "MediaDevices"); }

constexpr auto json_variant(json::Of<SetMediaDevice>) {
    // kind goes through MediaKind's own mapping from media_devices_json.
    return json::variant("set_media_device", "SetMediaDevice", json::field("kind", &SetMediaDevice::kind),
                         json::field("device", &SetMediaDevice::device));
}

constexpr auto json_variant(json::Of<Extensions>) { return json::unit_variant("extensions", "Extensions"); }

constexpr auto json_variant(json::Of<SetExtensionEnabled>) {
    return json::variant("set_extension_enabled", "SetExtensionEnabled",
                         json::field("extension", &SetExtensionEnabled::extension),
                         json::field("enabled", &SetExtensionEnabled::enabled));
}

constexpr auto json_variant(json::Of<OpenUrl>) { return json::variant("open_url", "OpenUrl", json::field("url", &OpenUrl::url)); }

// No member name here: the HistoryQuery's keys stand at the top level, beside "type" itself.
constexpr auto json_variant(json::Of<History>) { return json::wrapping("history", "History", &History::query); }

constexpr auto json_variant(json::Of<Visits>) { return json::variant("visits", "Visits", json::field("url", &Visits::url)); }

constexpr auto json_variant(json::Of<DeleteHistory>) {
    // A list of numbers, each kept as a double.
    return json::variant("delete_history", "DeleteHistory", json::field("visits", &DeleteHistory::visits));
}

constexpr auto json_variant(json::Of<ClearBrowsingData>) {
    // As with History, the BrowsingData keys sit beside "type" rather than under a member.
    return json::wrapping("clear_browsing_data", "ClearBrowsingData", &ClearBrowsingData::data);
}

constexpr auto json_variant(json::Of<SiteData>) { return json::unit_variant("site_data", "SiteData"); }

constexpr auto json_variant(json::Of<ClearSiteData>) {
    return json::variant("clear_site_data", "ClearSiteData", json::field("host", &ClearSiteData::host));
}

}  // namespace velmora::launch::app_host::app_requests

namespace velmora::launch::app_host {

// The "type" member selects which json_variant above reads the rest of the object.
constexpr auto json_tagged(json::Of<AppRequest>) { return json::tagged("type", "AppRequest"); }

}  // namespace velmora::launch::app_host
