#pragma once
// Checking a JSON configuration with the compositor's own reading, without running it.
#include <optional>
#include <string>

namespace velmora::launch::config_check {

// Nothing when the file is a configuration the compositor accepts; otherwise the message
// to show. The path is used as typed.
std::optional<std::string> check(const std::string& path);

}  // namespace velmora::launch::config_check
