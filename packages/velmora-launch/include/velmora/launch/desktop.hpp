#pragma once
// Bringing up a desktop, as `velmora [--config <path>] [<shell>]` asks, and finding the
// shell load-shell sends to the running one.
#include <optional>
#include <string>

#include "velmora/result.hpp"

namespace velmora::launch {

struct DesktopArgs {
    std::optional<std::string> shell;
    std::optional<std::string> config;
};

// Runs the desktop until it ends: its exit status, or the message of what stopped it.
Result<int, std::string> desktop(const DesktopArgs& args);

// A shell as the desktop serves it: the folder and the module's path inside it.
struct ShellToLoad {
    std::string root;
    std::string module;
};

// The shell argument of load-shell resolved from the working directory as the desktop
// resolves its own, built first when it must be.
Result<ShellToLoad, std::string> shell_to_load(const std::string& shell);

}  // namespace velmora::launch
