#pragma once
// Which configuration file a desktop uses: the one --config names, or the one file
// velmora.{ts,tsx,js,mjs,json} in the desktop's folder under the XDG configuration home.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/launch/environment.hpp"

namespace velmora::launch {

struct ConfigFile {
    enum class Kind { Given, Found, Absent, Several, Nowhere };
    Kind kind = Kind::Nowhere;
    // Given and Found: the file; Absent: the folder searched; Several: every candidate found.
    std::vector<std::string> paths;

    // The configuration file, for Given and Found.
    std::optional<std::string> file() const;
    // The one line shown after "config: ".
    std::string text() const;
    bool operator==(const ConfigFile&) const = default;
};

ConfigFile config_file(const std::optional<std::string>& given, const Lookup& lookup, const Exists& exists);

// ts, tsx, js and mjs are modules the shell builder evaluates; json and the rest are not.
bool is_module(std::string_view path);

// The text after the last "." of the file name, when that dot does not begin the name.
std::optional<std::string_view> extension(std::string_view path);

}  // namespace velmora::launch
