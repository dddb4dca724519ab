// Reading the configuration file.
#include "velmora/config/config.hpp"
#include "velmora/utf8.hpp"
#include "velmora/utf8_file.hpp"

namespace velmora::config {

Result<Config, ConfigError> Config::load(const std::filesystem::path& path) {
    const std::string shown = utf8::sanitized(path.native());
    auto text = utf8::file_text(path.native(), largest_config);
    if (!text) return fail(ConfigError(ConfigError::Io{shown, std::move(text).error()}));
    auto config = parse(*text);
    if (!config) return fail(ConfigError(ConfigError::At(shown, std::move(config).error())));
    return config;
}

}  // namespace velmora::config
