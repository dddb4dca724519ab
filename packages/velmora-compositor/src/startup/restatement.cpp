/*
 * Works out which parts of the config differ between two loads, filling one optional field of the
 * Restatement per part. Most parts are compared with their own equality, but shell options compare
 * as JSON, with object keys in any order and the last of a repeated key standing. Unpacked
 * extension folders compare by path components, so extra slashes, inner "." parts and a trailing
 * slash do not count as changes.
 */
#include "velmora/compositor/startup/restatement.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace velmora::compositor {

namespace {

std::map<std::string_view, const json::Value*> members(const json::Object& object) {
    std::map<std::string_view, const json::Value*> by_key;
    // With a repeated key, each later value overwrites the earlier one.
    for (const auto& [key, value] : object) by_key[key] = &value;  // the last one stands
    return by_key;
}

// Both maps are sorted by key, so comparing element by element compares key sets and values
// together.
bool same_members(const std::map<std::string, json::Value>& a, const std::map<std::string, json::Value>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && same_json(x.second, y.second);
    });
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    // A leading "/" is its own component, so "/a" and "a" differ.
    if (path.starts_with('/')) parts.push_back("/");
    std::size_t at = 0;
    // The loop runs to size inclusive so the part after the last slash is taken; "a//./b/" gives
    // ["a", "b"], "./a" gives [".", "a"].
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        // "." stays only where it leads a relative path.
        if (!part.empty() && (part != "." || (at == 0 && parts.empty()))) parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

bool same_folders(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_folder);
}

}  // namespace

// Arrays compare element by element in order; objects compare by their key maps; other kinds fall
// back to ==.
bool same_json(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Value::Kind::Array:
            return std::equal(a.as_array().begin(), a.as_array().end(), b.as_array().begin(), b.as_array().end(),
                              same_json);
        case json::Value::Kind::Object: {
            const auto x = members(a.as_object());
            const auto y = members(b.as_object());
            return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
                return p.first == q.first && same_json(*p.second, *q.second);
            });
        }
        default: return a == b;
    }
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a.native()) == components(b.native());
}

Restatement restate(const config::Config& before, const config::Config& after) {
    Restatement changed;
    if (before.input.keyboard != after.input.keyboard) changed.keyboard = after.input.keyboard;
    // Keys are restated whenever the keyboard changed, as well as when the shell options differ.
    changed.keys = changed.keyboard.has_value() || !same_members(before.shell_options, after.shell_options);
    changed.pointers = before.input.pointers != after.input.pointers;
    if (before.output.max_scale != after.output.max_scale) changed.max_scale = after.output.max_scale;
    if (before.idle != after.idle) changed.idle = after.idle;
    if (before.files.omit != after.files.omit) changed.omit = after.files.omit;
    if (before.extensions.web_store != after.extensions.web_store ||
        !same_folders(before.extensions.unpacked, after.extensions.unpacked))
        changed.extensions = after.extensions;
    if (before.lockdown != after.lockdown) changed.lockdown = after.lockdown;
    if (before.lock.pam_service != after.lock.pam_service) changed.pam_service = after.lock.pam_service;
    if (before.theme.mode != after.theme.mode) changed.scheme = after.theme.mode;
    // Copying the new mode into the old theme means a change of mode alone sets scheme but not
    // theme.
    config::ThemeConfig unscheme = before.theme;
    unscheme.mode = after.theme.mode;
    if (unscheme != after.theme) changed.theme = after.theme;
    return changed;
}

}  // namespace velmora::compositor
