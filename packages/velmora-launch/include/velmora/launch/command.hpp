#pragma once
// The engine's command socket speaks one line each way: a command, written compact with
// "type" then "version" first, and the engine's reply, tagged by "type".
#include <cstdint>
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

namespace velmora::launch::command {

inline constexpr std::uint32_t version = 1;

// ---- commands ----------------------------------------------------------------------------------

struct LoadShell {
    std::uint32_t version = command::version;
    std::filesystem::path root;
    std::filesystem::path module;
    static constexpr auto json_variant() {
        return json::variant("load_shell", "LoadShell", json::field("version", &LoadShell::version),
                             json::field("root", &LoadShell::root), json::field("module", &LoadShell::module));
    }
};
struct RunApp {
    std::uint32_t version = command::version;
    std::filesystem::path root;
    std::filesystem::path module;
    static constexpr auto json_variant() {
        return json::variant("run_app", "RunApp", json::field("version", &RunApp::version), json::field("root", &RunApp::root),
                             json::field("module", &RunApp::module));
    }
};
struct OpenUrl {
    std::uint32_t version = command::version;
    std::string url;
    // Written only as true: an address opened as an app.
    std::optional<bool> app;
    static OpenUrl of(std::string url, bool as_app) {
        OpenUrl c;
        c.url = std::move(url);
        if (as_app) c.app = true;
        return c;
    }
    static constexpr auto json_variant() {
        return json::variant("open_url", "OpenUrl", json::field("version", &OpenUrl::version), json::field("url", &OpenUrl::url),
                             json::field("app", &OpenUrl::app, json::omit_if_none));
    }
};
struct SitePermissions {
    std::uint32_t version = command::version;
    static constexpr auto json_variant() {
        return json::variant("site_permissions", "SitePermissions", json::field("version", &SitePermissions::version));
    }
};
// The three keys of a SitePermission beside "version".
struct SetSitePermission {
    std::uint32_t version = command::version;
    std::string origin;
    site_permissions::Permission permission{};
    site_permissions::Setting setting{};
    static SetSitePermission of(const site_permissions::SitePermission& site) {
        SetSitePermission c;
        c.origin = site.origin;
        c.permission = site.permission;
        c.setting = site.setting;
        return c;
    }
    static constexpr auto json_variant() {
        return json::variant("set_site_permission", "SetSitePermission", json::field("version", &SetSitePermission::version),
                             json::field("origin", &SetSitePermission::origin),
                             json::field("permission", &SetSitePermission::permission),
                             json::field("setting", &SetSitePermission::setting));
    }
};
struct LoadUnpacked {
    std::uint32_t version = command::version;
    std::filesystem::path directory;
    static constexpr auto json_variant() {
        return json::variant("load_unpacked", "LoadUnpacked", json::field("version", &LoadUnpacked::version),
                             json::field("directory", &LoadUnpacked::directory));
    }
};
struct UninstallExtension {
    std::uint32_t version = command::version;
    std::string id;
    static constexpr auto json_variant() {
        return json::variant("uninstall_extension", "UninstallExtension", json::field("version", &UninstallExtension::version),
                             json::field("id", &UninstallExtension::id));
    }
};
struct ConfigExtensions {
    std::uint32_t version = command::version;
    static constexpr auto json_variant() {
        return json::variant("config_extensions", "ConfigExtensions", json::field("version", &ConfigExtensions::version));
    }
};
struct MediaDevices {
    std::uint32_t version = command::version;
    static constexpr auto json_variant() {
        return json::variant("media_devices", "MediaDevices", json::field("version", &MediaDevices::version));
    }
};
struct SetMediaDevice {
    std::uint32_t version = command::version;
    media_devices::MediaKind kind{};
    std::string id;
    static constexpr auto json_variant() {
        return json::variant("set_media_device", "SetMediaDevice", json::field("version", &SetMediaDevice::version),
                             json::field("kind", &SetMediaDevice::kind), json::field("id", &SetMediaDevice::id));
    }
};
struct Extensions {
    std::uint32_t version = command::version;
    static constexpr auto json_variant() {
        return json::variant("extensions", "Extensions", json::field("version", &Extensions::version));
    }
};
struct SetExtensionEnabled {
    std::uint32_t version = command::version;
    std::string id;
    bool enabled = false;
    static constexpr auto json_variant() {
        return json::variant("set_extension_enabled", "SetExtensionEnabled", json::field("version", &SetExtensionEnabled::version),
                             json::field("id", &SetExtensionEnabled::id),
                             json::field("enabled", &SetExtensionEnabled::enabled));
    }
};
// The three values of a HistoryQuery beside "version".
struct History {
    std::uint32_t version = command::version;
    std::string text;
    double end_time = 0;
    std::uint32_t max_results = 0;
    static History of(const history::HistoryQuery& q) {
        History c;
        c.text = q.text;
        c.end_time = q.end_time;
        c.max_results = q.max_results;
        return c;
    }
    static constexpr auto json_variant() {
        return json::variant("history", "History", json::field("version", &History::version), json::field("text", &History::text),
                             json::field("end_time", &History::end_time),
                             json::field("max_results", &History::max_results));
    }
};
struct Visits {
    std::uint32_t version = command::version;
    std::string url;
    static constexpr auto json_variant() {
        return json::variant("visits", "Visits", json::field("version", &Visits::version), json::field("url", &Visits::url));
    }
};
struct DeleteHistory {
    std::uint32_t version = command::version;
    std::vector<double> visits;
    static constexpr auto json_variant() {
        return json::variant("delete_history", "DeleteHistory", json::field("version", &DeleteHistory::version),
                             json::field("visits", &DeleteHistory::visits));
    }
};
// The three values of a BrowsingData beside "version"; "origins" left out when none.
struct ClearBrowsingData {
    std::uint32_t version = command::version;
    double since = 0;
    std::vector<std::string> types;
    std::optional<std::vector<std::string>> origins;
    static ClearBrowsingData of(const history::BrowsingData& d) {
        ClearBrowsingData c;
        c.since = d.since;
        c.types = d.types;
        c.origins = d.origins;
        return c;
    }
    static constexpr auto json_variant() {
        return json::variant("clear_browsing_data", "ClearBrowsingData", json::field("version", &ClearBrowsingData::version),
                             json::field("since", &ClearBrowsingData::since),
                             json::field("types", &ClearBrowsingData::types),
                             json::field("origins", &ClearBrowsingData::origins, json::omit_if_none));
    }
};
struct SiteData {
    std::uint32_t version = command::version;
    static constexpr auto json_variant() {
        return json::variant("site_data", "SiteData", json::field("version", &SiteData::version));
    }
};
struct ClearSiteData {
    std::uint32_t version = command::version;
    std::string host;
    static constexpr auto json_variant() {
        return json::variant("clear_site_data", "ClearSiteData", json::field("version", &ClearSiteData::version),
                             json::field("host", &ClearSiteData::host));
    }
};
// Without a value it only asks for the setting.
struct DisableWhileTyping {
    std::uint32_t version = command::version;
    std::optional<bool> enabled;
    static constexpr auto json_variant() {
        return json::variant("disable_while_typing", "DisableWhileTyping", json::field("version", &DisableWhileTyping::version),
                             json::field("enabled", &DisableWhileTyping::enabled, json::omit_if_none));
    }
};

struct Command : std::variant<LoadShell, RunApp, OpenUrl, SitePermissions, SetSitePermission, LoadUnpacked,
                              UninstallExtension, ConfigExtensions, MediaDevices, SetMediaDevice, Extensions,
                              SetExtensionEnabled, History, Visits, DeleteHistory, ClearBrowsingData, SiteData,
                              ClearSiteData, DisableWhileTyping> {
    using variant::variant;
    static constexpr auto json_tagged() { return json::tagged("type", "Command"); }
};

// The command's line, ending in one line feed; none when a path it carries (root, module,
// directory) is not UTF-8, which no JSON string can hold without naming another folder.
std::optional<std::string> line(const Command& command);

// ---- replies -----------------------------------------------------------------------------------

namespace replies {
struct Loaded {
    static constexpr auto json_variant() { return json::unit_variant("loaded", "Loaded"); }
    bool operator==(const Loaded&) const = default;
};
struct Opened {
    static constexpr auto json_variant() { return json::unit_variant("opened", "Opened"); }
    bool operator==(const Opened&) const = default;
};
struct SitePermissions {
    site_permissions::SiteSettings settings;
    static constexpr auto json_variant() {
        return json::wrapping("site_permissions", "SitePermissions", &SitePermissions::settings);
    }
    bool operator==(const SitePermissions&) const = default;
};
struct Set {
    static constexpr auto json_variant() { return json::unit_variant("set", "Set"); }
    bool operator==(const Set&) const = default;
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
    static constexpr auto json_variant() {
        return json::wrapping("media_devices", "MediaDevices", &MediaDevices::devices);
    }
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
    static constexpr auto json_variant() {
        return json::variant("history", "History", json::field("items", &History::items));
    }
    bool operator==(const History&) const = default;
};
struct Visits {
    std::vector<double> times;
    static constexpr auto json_variant() {
        return json::variant("visits", "Visits", json::field("times", &Visits::times));
    }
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
    bool enabled = false;
    static constexpr auto json_variant() {
        return json::variant("disable_while_typing", "DisableWhileTyping",
                             json::field("enabled", &DisableWhileTyping::enabled));
    }
    bool operator==(const DisableWhileTyping&) const = default;
};
struct Refused {
    std::string why;
    static constexpr auto json_variant() {
        return json::variant("refused", "Refused", json::field("why", &Refused::why));
    }
    bool operator==(const Refused&) const = default;
};
}  // namespace replies

struct Reply : std::variant<replies::Loaded, replies::Opened, replies::SitePermissions, replies::Set, replies::LoadedUnpacked,
                            replies::Uninstalled, replies::ConfigExtensions, replies::MediaDevices, replies::Extensions,
                            replies::History, replies::Visits, replies::Deleted, replies::Cleared, replies::SiteData,
                            replies::DisableWhileTyping, replies::Refused> {
    using variant::variant;
    using Loaded = replies::Loaded;
    using Opened = replies::Opened;
    using SitePermissions = replies::SitePermissions;
    using Set = replies::Set;
    using LoadedUnpacked = replies::LoadedUnpacked;
    using Uninstalled = replies::Uninstalled;
    using ConfigExtensions = replies::ConfigExtensions;
    using MediaDevices = replies::MediaDevices;
    using Extensions = replies::Extensions;
    using History = replies::History;
    using Visits = replies::Visits;
    using Deleted = replies::Deleted;
    using Cleared = replies::Cleared;
    using SiteData = replies::SiteData;
    using DisableWhileTyping = replies::DisableWhileTyping;
    using Refused = replies::Refused;
    static constexpr auto json_tagged() { return json::tagged("type", "Reply"); }
    bool operator==(const Reply&) const = default;
};

// Reads one reply from its line (white space around it allowed, nothing else after it).
Result<Reply, json::Error> reply(std::string_view text);

// One line for messages: "Opened", "LoadedUnpacked { id: \"x\" }",
// "SitePermissions(SiteSettings { defaults: {Camera: Allow}, sites: [] })".
std::string debug_text(const Reply& reply);

}  // namespace velmora::launch::command
