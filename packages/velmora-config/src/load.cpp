// Reading the configuration file.
#include "velmora/config/config.hpp"
#include "velmora/utf8.hpp"
#include "velmora/utf8_file.hpp"

namespace velmora::config {

namespace {

// A configuration is a few kilobytes; past this it is not one.
constexpr std::size_t largest_config = std::size_t(1) << 20;

}  // namespace

Result<Config, ConfigError> Config::load(const std::filesystem::path& path) {
    const std::string shown = utf8::sanitized(path.native());
    auto text = utf8::file_text(path.native(), largest_config);
    if (!text) return fail(ConfigError(ConfigError::Io{shown, std::move(text).error()}));
    auto config = parse(*text);
    if (!config) return fail(ConfigError(ConfigError::At(shown, std::move(config).error())));
    return config;
}

}  // namespace velmora::config
