#pragma once
// Bringing up one desktop: `velmora <shell>` prepares everything in a fixed order, keeps the
// engine and the compositor up, and tears down what it made when the desktop ends.
#include <optional>
#include <string>

#include "velmora/result.hpp"

namespace velmora::launch {

// The exit status of the desktop, or the message that stopped its start-up.
Result<int, std::string> desktop(const std::optional<std::string>& shell, const std::optional<std::string>& config);

// Creates `folder` (and its parents) and the link folder/name -> target.
Result<Unit, std::string> shim(const std::string& folder, const std::string& name, const std::string& target);

// Creates the desktop's runtime folder: mode 0700, ours, and no link. True when it made it.
Result<bool, std::string> runtime_folder(const std::string& path);

// A shell as the desktop serves it: the folder and the module's path inside it.
struct ShellToLoad {
    std::string root;
    std::string module;
};

// The shell argument of load-shell resolved from the working directory as the desktop
// resolves its own, built first when it must be.
Result<ShellToLoad, std::string> shell_to_load(const std::string& shell);

}  // namespace velmora::launch
