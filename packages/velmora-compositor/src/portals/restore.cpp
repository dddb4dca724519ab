// The remote-desktop grants file.
#include "velmora/compositor/portals/restore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "velmora/host/file_bytes.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

constexpr const char* target = "velmora_compositor::portals::restore";

// Returns null both for a missing key and for a value of the wrong kind, so callers treat the two
// cases alike.
const json::Value* member(const json::Value& object, std::string_view key, json::Value::Kind kind) {
    const json::Value* found = object.find(key);
    return found != nullptr && found->kind() == kind ? found : nullptr;
}

// The object form (three booleans, other keys ignored) or an array of exactly three booleans.
std::optional<protocol::Devices> devices(const json::Value& value) {
    using Kind = json::Value::Kind;
    // In the array form, items are read in the order keyboard, pointer, touchscreen.
    if (value.kind() == Kind::Array) {
        const auto& items = value.as_array();
        if (items.size() != 3) return std::nullopt;
        for (const auto& item : items)
            if (item.kind() != Kind::Bool) return std::nullopt;
        return protocol::Devices{items[0].as_bool(), items[1].as_bool(), items[2].as_bool()};
    }
    if (value.kind() != Kind::Object) return std::nullopt;
    // Records each device name as it is seen, so a repeated key can be detected.
    std::optional<bool> found[3];
    const char* names[3] = {"keyboard", "pointer", "touchscreen"};
    for (const auto& [key, item] : value.as_object())
        for (int i = 0; i < 3; ++i)
            if (key == names[i]) {
                if (found[i] || item.kind() != Kind::Bool) return std::nullopt;  // each once, each a boolean
                found[i] = item.as_bool();
            }
    // All three names are required. For example, an object with only keyboard and pointer is
    // rejected, and so is the whole grant.
    if (!found[0] || !found[1] || !found[2]) return std::nullopt;
    return protocol::Devices{*found[0], *found[1], *found[2]};
}

}  // namespace

// Failing to read, parse, or find a top-level object fails the whole file. A single malformed
// grant is skipped without a message, and the rest are kept.
Result<GrantTable, std::string> read_grants(const std::filesystem::path& path) {
    auto bytes = host::read_file(path);
    if (!bytes) return fail(bytes.error().text());
    auto parsed = json::parse(*bytes);
    if (!parsed) return fail(parsed.error().to_string());
    if (parsed->kind() != json::Value::Kind::Object) return fail(std::string("the grants are not a JSON object"));
    GrantTable out;
    for (const auto& [token, grant] : parsed->as_object()) {
        // An entry that is not an object, or that lacks a string app_id, a boolean clipboard, or
        // valid devices, is dropped.
        if (grant.kind() != json::Value::Kind::Object) continue;
        const json::Value* app_id = member(grant, "app_id", json::Value::Kind::String);
        const json::Value* clipboard = member(grant, "clipboard", json::Value::Kind::Bool);
        const json::Value* listed = grant.find("devices");
        const auto read_devices = listed != nullptr ? devices(*listed) : std::nullopt;
        if (app_id == nullptr || clipboard == nullptr || !read_devices) continue;
        // A token that comes twice: the later member counts.
        out.insert_or_assign(token, Grant{app_id->as_string(), *read_devices, clipboard->as_bool()});
    }
    return out;
}

// Always writes the object form of devices; the array form is only ever read.
std::string grants_text(const GrantTable& grants) {
    json::Object top;
    for (const auto& [token, grant] : grants) {
        json::Object devices{{"keyboard", grant.devices.keyboard},
                             {"pointer", grant.devices.pointer},
                             {"touchscreen", grant.devices.touchscreen}};
        // Members appear in GrantTable iteration order, with one object per token.
        top.emplace_back(token, json::Object{{"app_id", grant.app_id},
                                             {"clipboard", grant.clipboard},
                                             {"devices", std::move(devices)}});
    }
    return json::to_string(json::Value(std::move(top)));
}

// With no path, no saved grants exist, and save later does nothing.
Tokens Tokens::load(std::optional<std::filesystem::path> grants_file) {
    Tokens tokens{std::move(grants_file), {}, {}};
    if (!tokens.grants_file) return tokens;
    auto read = read_grants(*tokens.grants_file);
    if (read) {
        tokens.saved_grants = std::move(read).value();
        return tokens;
    }
    // stat only separates a file that exists but could not be read, which is warned about, from a
    // missing file, which is normal on first use and stays silent.
    struct stat status {};
    if (::stat(tokens.grants_file->c_str(), &status) == 0)
        log::warn(target, "remote desktop grants unreadable; asking again",
                  {log::Field::plain("why", read.error()), log::Field::plain("path", tokens.grants_file->string())});
    return tokens;
}

// Only saved_grants are written; session grants never reach the file.
void Tokens::save() const {
    if (!grants_file) return;
    const auto warn = [this](const std::string& why) {
        log::warn(target, "could not save remote desktop grants",
                  {log::Field::plain("why", why), log::Field::plain("path", grants_file->string())});
    };
    // The parent directory is created first. If that fails, the write is not attempted.
    if (auto made = host::make_directories(grants_file->parent_path()); !made) return warn(made.error().text());
    // The file is written with mode 0600, readable and writable by its owner only.
    if (auto written = replace_file(grants_file->string(), grants_text(saved_grants), {0600, false}); !written)
        warn(written.error().text());
}

// A relative state_home is ignored in favour of home. For example, state_home "state" with home
// "/h" gives /h/.local/state/velmora/remote-desktop.json. With neither set, grants last only for
// the run.
std::optional<std::filesystem::path> grants_file(const std::optional<std::string>& state_home,
                                                 const std::optional<std::string>& home) {
    if (state_home && state_home->starts_with('/'))
        return std::filesystem::path(*state_home) / "velmora/remote-desktop.json";
    if (home) return std::filesystem::path(*home) / ".local/state/velmora/remote-desktop.json";
    return std::nullopt;
}

}  // namespace velmora::compositor::portals
