#pragma once
// How the launcher's deciding functions see the process: a variable lookup and an existence
// test handed in, so that they can run against a made-up environment and file system.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {

// A variable's value; none when it is unset or not valid UTF-8. An empty value is present.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
// Whether the system can report metadata for the path, following links.
using Exists = std::function<bool(const std::string& path)>;

// The process environment and the real file system.
std::optional<std::string> process_variable(std::string_view name);
bool exists_here(const std::string& path);
Lookup process_lookup();

// `base` joined with `name`: an absolute name replaces the base, an empty base leaves the name.
std::string joined(std::string_view base, std::string_view name);

// The names in a folder (without "." and ".."), in the order the system lists them.
Result<std::vector<std::string>, SysError> listing(const std::string& folder);

// The path as text for messages, bytes that are not UTF-8 replaced by U+FFFD.
std::string shown(std::string_view path);

}  // namespace velmora::launch
