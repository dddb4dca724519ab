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

#include "velmora/json/io.hpp"
#include "velmora/launch/extensions.hpp"
#include "velmora/launch/history.hpp"
#include "velmora/launch/media_devices.hpp"
#include "velmora/launch/site_data.hpp"
#include "velmora/launch/site_permissions.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::launch::command {

inline constexpr std::uint32_t version = 1;

// ---- commands ----------------------------------------------------------------------------------

struct LoadShell {
    std::uint32_t version = command::version;
    std::filesystem::path root;
    std::filesystem::path module;
};
struct RunApp {
    std::uint32_t version = command::version;
    std::filesystem::path root;
    std::filesystem::path module;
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
};
struct SitePermissions {
    std::uint32_t version = command::version;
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
};
struct LoadUnpacked {
    std::uint32_t version = command::version;
    std::filesystem::path directory;
};
struct UninstallExtension {
    std::uint32_t version = command::version;
    std::string id;
};
struct ConfigExtensions {
    std::uint32_t version = command::version;
};
struct MediaDevices {
    std::uint32_t version = command::version;
};
struct SetMediaDevice {
    std::uint32_t version = command::version;
    media_devices::MediaKind kind{};
    std::string id;
};
struct Extensions {
    std::uint32_t version = command::version;
};
struct SetExtensionEnabled {
    std::uint32_t version = command::version;
    std::string id;
    bool enabled = false;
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
};
struct Visits {
    std::uint32_t version = command::version;
    std::string url;
};
struct DeleteHistory {
    std::uint32_t version = command::version;
    std::vector<double> visits;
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
};
struct SiteData {
    std::uint32_t version = command::version;
};
struct ClearSiteData {
    std::uint32_t version = command::version;
    std::string host;
};
// Without a value it only asks for the setting.
struct DisableWhileTyping {
    std::uint32_t version = command::version;
    std::optional<bool> enabled;
};

struct Command : std::variant<LoadShell, RunApp, OpenUrl, SitePermissions, SetSitePermission, LoadUnpacked,
                              UninstallExtension, ConfigExtensions, MediaDevices, SetMediaDevice, Extensions,
                              SetExtensionEnabled, History, Visits, DeleteHistory, ClearBrowsingData, SiteData,
                              ClearSiteData, DisableWhileTyping> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(Command);
};

// The command's line, ending in one line feed; none when a path it carries (root, module,
// directory) is not UTF-8, which no JSON string can hold without naming another folder.
std::optional<std::string> line(const Command& command);

// ---- replies -----------------------------------------------------------------------------------

namespace replies {
struct Loaded {
    bool operator==(const Loaded&) const = default;
};
struct Opened {
    bool operator==(const Opened&) const = default;
};
struct SitePermissions {
    site_permissions::SiteSettings settings;
    bool operator==(const SitePermissions&) const = default;
};
struct Set {
    bool operator==(const Set&) const = default;
};
struct LoadedUnpacked {
    std::string id;
    bool operator==(const LoadedUnpacked&) const = default;
};
struct Uninstalled {
    bool operator==(const Uninstalled&) const = default;
};
struct ConfigExtensions {
    std::vector<std::string> ids;
    bool operator==(const ConfigExtensions&) const = default;
};
struct MediaDevices {
    media_devices::MediaDevices devices;
    bool operator==(const MediaDevices&) const = default;
};
struct Extensions {
    std::vector<extensions::InstalledExtension> extensions;
    bool operator==(const Extensions&) const = default;
};
struct History {
    std::vector<history::HistoryItem> items;
    bool operator==(const History&) const = default;
};
struct Visits {
    std::vector<double> times;
    bool operator==(const Visits&) const = default;
};
struct Deleted {
    bool operator==(const Deleted&) const = default;
};
struct Cleared {
    bool operator==(const Cleared&) const = default;
};
struct SiteData {
    std::vector<site_data::SiteData> sites;
    bool operator==(const SiteData&) const = default;
};
struct DisableWhileTyping {
    bool enabled = false;
    bool operator==(const DisableWhileTyping&) const = default;
};
struct Refused {
    std::string why;
    bool operator==(const Refused&) const = default;
};
}  // namespace replies

struct Reply : std::variant<replies::Loaded, replies::Opened, replies::SitePermissions, replies::Set, replies::LoadedUnpacked,
                            replies::Uninstalled, replies::ConfigExtensions, replies::MediaDevices, replies::Extensions,
                            replies::History, replies::Visits, replies::Deleted, replies::Cleared, replies::SiteData,
                            replies::DisableWhileTyping, replies::Refused> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(Reply);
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
    bool operator==(const Reply&) const;
};

// Reads one reply from its line (white space around it allowed, nothing else after it).
Result<Reply, json::Error> reply(std::string_view text);

// One line for messages: "Opened", "LoadedUnpacked { id: \"x\" }",
// "SitePermissions(SiteSettings { defaults: {Camera: Allow}, sites: [] })".
std::string debug_text(const Reply& reply);

}  // namespace velmora::launch::command

VELMORA_JSON_EXTERN(velmora::launch::command::Command);
VELMORA_JSON_EXTERN(velmora::launch::command::Reply);
