#pragma once
// Bringing up one desktop: `velmora <shell>` prepares everything in a fixed order, keeps the
// engine and the compositor up, and tears down what it made when the desktop ends.
#include <optional>
#include <string>

#include "velmora/result.hpp"

namespace velmora::launch {

// The help text, returned when a desktop is to start and nothing names its shell.
extern const char* const which_shell_help;

// The exit status of the desktop, or the message that stopped its start-up.
Result<int, std::string> desktop(const std::optional<std::string>& shell, const std::optional<std::string>& config);

// Creates `folder` (and its parents) and the link folder/name -> target.
Result<Unit, std::string> shim(const std::string& folder, const std::string& name, const std::string& target);

// Creates the desktop's runtime folder: mode 0700, ours, and no link.
Result<Unit, std::string> runtime_folder(const std::string& path);

}  // namespace velmora::launch
