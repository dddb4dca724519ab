#include "velmora/launch/running_launcher.hpp"

#include <limits.h>
#include <unistd.h>

#include "velmora/sys_error.hpp"

namespace velmora::launch {

Result<std::string, std::string> typed_in() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return fail("cannot tell where this was typed: " + SysError::last().text());
    return std::string(buffer);
}

Result<std::string, std::string> myself() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return fail("cannot find myself: " + SysError::last().text());
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace velmora::launch
