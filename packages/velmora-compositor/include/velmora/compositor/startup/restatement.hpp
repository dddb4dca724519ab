#pragma once
// What a successful reload changed, section by section: only these are taken up. The
// output layout is not among them; it is worked out again on every reload.
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/config/config.hpp"

namespace velmora::compositor {

struct Restatement {
    std::optional<config::KeyboardConfig> keyboard;
    bool keys = false;  // the keyboard or `shell_options` changed
    bool pointers = false;
    std::optional<std::uint32_t> max_scale;
    std::optional<config::IdleConfig> idle;
    std::optional<config::Omit> omit;
    std::optional<config::ExtensionsConfig> extensions;
    std::optional<config::LockdownConfig> lockdown;
    std::optional<std::optional<std::string>> pam_service;
    std::optional<config::ThemeMode> scheme;
    std::optional<config::ThemeConfig> theme;  // any theme field but the scheme changed

    bool operator==(const Restatement&) const = default;
};

Restatement restate(const config::Config& before, const config::Config& after);

// Two JSON values alike as data: objects by their members whatever the order (the last of a
// repeated key standing), arrays item by item.
bool same_json(const json::Value& a, const json::Value& b);

// Two folders are the same when their components are: "/opt/ext/" and "/opt//ext" are "/opt/ext".
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmora::compositor
