// Reading a configuration document and validating its sections in their fixed order.
#include "velmora/config/config_json.hpp"

#include <cstdlib>
#include <initializer_list>

namespace velmora::config {
namespace {

std::optional<std::string> home_directory() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    return std::string(home);
}

ConfigError invalid(std::string message) { return ConfigError(ConfigError::Validation{std::move(message)}); }

using Check = Result<Unit, std::string> (*)(const Config&);

// The first failure is the one the user sees, so the order is part of the format.
constexpr std::initializer_list<Check> checks = {
    [](const Config& c) { return c.extensions.validate(); },
    [](const Config& c) { return c.idle.validate(); },
    [](const Config& c) { return c.input.validate(); },
    [](const Config& c) { return c.lock.validate(); },
    [](const Config& c) { return c.startup.validate(); },
    [](const Config& c) { return c.theme.validate(); },
    [](const Config& c) { return c.output.validate(); },
};

}  // namespace

Result<Config, ConfigError> Config::parse(std::string_view text) {
    const std::optional<std::string> home = home_directory();
    json::ReadOptions strict;
    strict.deny_unknown_fields = true;
    auto read = json::read<Config>(text, strict);
    if (!read) return fail(ConfigError(ConfigError::Parse{(std::move(read).error())}));
    Config config = std::move(read).value();
    if (auto expanded = config.extensions.expand_home(home); !expanded) return fail(invalid(std::move(expanded).error()));
    for (Check check : checks) {
        if (auto checked = check(config); !checked) return fail(invalid(std::move(checked).error()));
    }
    return config;
}

}  // namespace velmora::config

VELMORA_JSON_INSTANTIATE(velmora::config::Config);
