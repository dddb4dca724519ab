#pragma once
// Telling a module configuration (evaluated by the shell builder) from a JSON one.
#include <string_view>

namespace velmora::launch::config_path {

// True for the extensions ts, tsx, js and mjs; the extension is what follows the last "." of
// the file name, unless that dot is the name's first character.
bool is_module(std::string_view path);

}  // namespace velmora::launch::config_path
