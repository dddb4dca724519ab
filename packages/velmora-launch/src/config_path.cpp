/*
 * Finds the config file and reports which one was chosen. `--config` wins outright. Otherwise the
 * folder is `$XDG_CONFIG_HOME/velmora` or `$HOME/.config/velmora`, and it is searched for
 * `velmora` with each extension in `searched`. The result's kind records whether the file was
 * given, found, absent, ambiguous or had nowhere to be looked for, and `text` explains each kind
 * in words. Module configs are told apart from JSON by extension alone.
 */
#include "velmora/launch/config_path.hpp"

#include <array>

#include "velmora/launch/path_names.hpp"

namespace velmora::launch {
namespace {

// The search order decides the order in which several matching candidates are listed.
constexpr std::array<std::string_view, 5> searched{"ts", "tsx", "js", "mjs", "json"};

// Present, not empty and absolute.
std::optional<std::string> absolute(const Lookup& lookup, std::string_view name) {
    auto value = lookup(name);
    // An empty or relative value is treated as unset, so a relative XDG_CONFIG_HOME falls back to
    // HOME.
    if (!value || !value->starts_with('/')) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string_view> extension(std::string_view path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // A name with no dot, or whose only dot comes first, has no extension. So "velmora.json" gives
    // "json", while ".json" gives nothing.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool is_module(std::string_view path) {
    auto ext = extension(path);
    // Only script extensions count, and "json" is excluded.
    return ext && (*ext == "ts" || *ext == "tsx" || *ext == "js" || *ext == "mjs");
}

std::optional<std::string> ConfigFile::file() const {
    // Only `Given` and `Found` name one usable file. `Several` also holds paths, but none of them
    // is picked.
    if ((kind == Kind::Given || kind == Kind::Found) && !paths.empty()) return paths.front();
    return std::nullopt;
}

std::string ConfigFile::text() const {
    switch (kind) {
    case Kind::Given:
        return shown(paths.front()) + ", because --config names it";
    case Kind::Found:
        return shown(paths.front()) + ", found where a config lives";
    case Kind::Absent:
        // For `Absent`, `paths` holds the searched folder, not a file.
        return "none -- no velmora.{ts,tsx,js,mjs,json} in " + shown(paths.front()) + " -- so the compositor's defaults";
    case Kind::Several: {
        std::string listed;
        // Joins the candidates with ", ", adding no separator before the first.
        for (const auto& path : paths) listed += (listed.empty() ? "" : ", ") + shown(path);
        return "more than one: " + listed + " -- remove all but one";
    }
    case Kind::Nowhere:
        break;
    }
    return "none -- neither XDG_CONFIG_HOME nor HOME is set, so there is nowhere to look -- so the compositor's "
           "defaults";
}

ConfigFile config_file(const std::optional<std::string>& given, const Lookup& lookup, const Exists& exists) {
    if (given) return {ConfigFile::Kind::Given, {*given}};
    std::string base;
    if (auto config_home = absolute(lookup, "XDG_CONFIG_HOME")) {
        base = *config_home;
    } else if (auto home = absolute(lookup, "HOME")) {
        base = joined(*home, ".config");
    } else {
        return {ConfigFile::Kind::Nowhere, {}};
    }
    const std::string folder = joined(base, "velmora");
    std::vector<std::string> kept;
    for (std::string_view ext : searched) {
        std::string candidate = joined(folder, "velmora." + std::string(ext));
        // Every extension is tried, so two files such as velmora.ts and velmora.json give
        // `Several`, not a silent choice.
        if (exists(candidate)) kept.push_back(std::move(candidate));
    }
    if (kept.empty()) return {ConfigFile::Kind::Absent, {folder}};
    if (kept.size() == 1) return {ConfigFile::Kind::Found, std::move(kept)};
    return {ConfigFile::Kind::Several, std::move(kept)};
}

}  // namespace velmora::launch
