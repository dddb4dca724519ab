#include "velmora/launch/config_path.hpp"

#include <array>

namespace velmora::launch::config_path {

bool is_module(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    constexpr std::array<std::string_view, 4> modules{"ts", "tsx", "js", "mjs"};
    for (std::string_view module : modules) {
        if (extension == module) return true;
    }
    return false;
}

}  // namespace velmora::launch::config_path
