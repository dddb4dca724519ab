#include "velmora/launch/desktop.hpp"

namespace velmora::launch {

Result<int, std::string> desktop(const DesktopArgs&) { return fail(std::string("starting a desktop is not built yet")); }

Result<ShellToLoad, std::string> shell_to_load(const std::string&) {
    return fail(std::string("loading a shell is not built yet"));
}

}  // namespace velmora::launch
