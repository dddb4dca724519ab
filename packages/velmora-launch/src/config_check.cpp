/*
 * Checks a config path for the check-config command: a module path is rejected without being read,
 * a JSON path is loaded, and any failure is returned as text; nullopt means the config loaded.
 */
#include "velmora/launch/config_check.hpp"

#include "velmora/config/config.hpp"
#include "velmora/launch/config_path.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::config_check {

std::optional<std::string> check(const std::string& path) {
    if (is_module(path)) return utf8::sanitized(path) + " is a module; check-config reads a JSON config";
    auto loaded = config::Config::load(path);
    if (!loaded) return loaded.error().text();
    return std::nullopt;
}

}  // namespace velmora::launch::config_check
