#pragma once
// A configuration-shaped record family read from text with unknown keys refused, beside the
// message family of json_fixture.hpp: together they reach every error text the engine gives.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_fixture.hpp"

namespace wording {

namespace json = velmora::json;

// Value sets with two, four and one spelling: the three forms of the list in "unknown variant".
enum class Contrast { Normal, High };
constexpr auto json_values(Contrast) { return json::values("normal", "high"); }

enum class Transform { Normal, Rotate90, Rotate180, Rotate270 };
constexpr auto json_values(Transform) { return json::values("normal", "rotate-90", "rotate-180", "rotate-270"); }

enum class Stream { Stdout };
constexpr auto json_values(Stream) { return json::values("stdout"); }

// Key tables of one, two and three keys: the three forms of the list in "unknown field".
struct LockConfig {
    std::optional<std::string> pam_service;
};

constexpr auto json_record(json::Of<LockConfig>) {
    return json::record("LockConfig", json::field("pam_service", &LockConfig::pam_service, json::has_default));
}

struct ExtensionsConfig {
    std::vector<std::string> web_store;
    std::vector<std::string> unpacked;
};

constexpr auto json_record(json::Of<ExtensionsConfig>) {
    return json::record("ExtensionsConfig", json::field("web_store", &ExtensionsConfig::web_store, json::has_default),
                        json::field("unpacked", &ExtensionsConfig::unpacked, json::has_default));
}

struct IdleConfig {
    std::optional<std::uint64_t> blank_after_seconds;
    std::optional<std::uint64_t> warn_before_seconds;
    std::optional<std::uint64_t> lock_after_seconds;
};

constexpr auto json_record(json::Of<IdleConfig>) {
    return json::record("IdleConfig", json::field("blank_after_seconds", &IdleConfig::blank_after_seconds, json::has_default),
                        json::field("warn_before_seconds", &IdleConfig::warn_before_seconds, json::has_default),
                        json::field("lock_after_seconds", &IdleConfig::lock_after_seconds, json::has_default));
}

struct LockdownConfig {
    bool disable_camera = false;
};

constexpr auto json_record(json::Of<LockdownConfig>) {
    return json::record("LockdownConfig", json::field("disable_camera", &LockdownConfig::disable_camera, json::has_default));
}

struct ThemeConfig {
    fixture::Theme mode = fixture::Theme::Dark;
    Contrast contrast = Contrast::Normal;
    std::uint16_t cursor_size = 24;
    std::int32_t offset = 0;
    double scale = 1;
};

constexpr auto json_record(json::Of<ThemeConfig>) {
    return json::record("ThemeConfig", json::field("mode", &ThemeConfig::mode, json::has_default),
                        json::field("contrast", &ThemeConfig::contrast, json::has_default),
                        json::field("cursor_size", &ThemeConfig::cursor_size, json::has_default),
                        json::field("offset", &ThemeConfig::offset, json::has_default),
                        json::field("scale", &ThemeConfig::scale, json::has_default));
}

// Both keys required: the array form needs exactly two elements.
struct PointerConfig {
    std::string device;
    std::string display;
};

constexpr auto json_record(json::Of<PointerConfig>) {
    return json::record("PointerConfig", json::field("device", &PointerConfig::device),
                        json::field("display", &PointerConfig::display));
}

// A required key after two with defaults: a short array names the position of `size`.
struct DisplayConfig {
    std::string name;
    std::array<std::int32_t, 2> position{};
    std::uint32_t scale = 1;
    std::array<std::uint32_t, 2> size{};
};

constexpr auto json_record(json::Of<DisplayConfig>) {
    return json::record("DisplayConfig", json::field("name", &DisplayConfig::name),
                        json::field("position", &DisplayConfig::position, json::has_default),
                        json::field("scale", &DisplayConfig::scale, json::has_default),
                        json::field("size", &DisplayConfig::size));
}

struct Config {
    ExtensionsConfig extensions;
    IdleConfig idle;
    LockConfig lock;
    LockdownConfig lockdown;
    ThemeConfig theme;
    std::vector<PointerConfig> pointers;
    std::vector<DisplayConfig> displays;
    std::optional<std::string> shell;
    std::map<std::string, std::string> env;
    Transform transform = Transform::Normal;
    Stream stream = Stream::Stdout;
};

constexpr auto json_record(json::Of<Config>) {
    return json::record("Config", json::field("extensions", &Config::extensions, json::has_default),
                        json::field("idle", &Config::idle, json::has_default),
                        json::field("lock", &Config::lock, json::has_default),
                        json::field("lockdown", &Config::lockdown, json::has_default),
                        json::field("theme", &Config::theme, json::has_default),
                        json::field("pointers", &Config::pointers, json::has_default),
                        json::field("displays", &Config::displays, json::has_default),
                        json::field("shell", &Config::shell, json::has_default),
                        json::field("env", &Config::env, json::has_default),
                        json::field("transform", &Config::transform, json::has_default),
                        json::field("stream", &Config::stream, json::has_default));
}

}  // namespace wording
