#pragma once
// The desktop's configuration: one JSON document with a section per concern, read strictly
// and validated before anything uses it.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/config/config_error.hpp"
#include "velmora/config/files.hpp"
#include "velmora/config/general.hpp"
#include "velmora/config/input.hpp"
#include "velmora/config/output.hpp"
#include "velmora/config/theme.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/result.hpp"

namespace velmora::config {

// A configuration is a few kilobytes; past this a file is not one, and no reader takes it.
inline constexpr std::size_t largest_config = std::size_t(1) << 20;

struct Config {
    ExtensionsConfig extensions;
    FilesConfig files;
    IdleConfig idle;
    InputConfig input;
    LockConfig lock;
    LockdownConfig lockdown;
    OutputConfig output;
    StartupConfig startup;
    ThemeConfig theme;
    std::optional<std::string> shell;                   // the shell the launcher starts
    std::map<std::string, json::Value> shell_options;  // free; handed to the shell pages
    std::optional<std::string> schema;                 // `$schema`, without effect
    bool operator==(const Config&) const = default;

    // Reads the file as UTF-8 and parses it: fails with Io, or with At around the parse's error.
    static Result<Config, ConfigError> load(const std::filesystem::path& path);

    // Reads the document strictly, expands `~` in the unpacked extension folders with HOME, and
    // validates the sections in a fixed order: fails with Parse or with the first Validation.
    static Result<Config, ConfigError> parse(std::string_view text);
};

}  // namespace velmora::config

VELMORA_JSON_EXTERN(velmora::config::Config);
