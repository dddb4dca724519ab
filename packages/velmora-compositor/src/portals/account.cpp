// The user's login name, for the services that speak for the user.
#include "velmora/compositor/portals/account.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "velmora/log.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::portals::account {

std::string login_name() {
    const uid_t uid = ::getuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_name != nullptr) return found->pw_name;
    const std::string why =
        error != 0 ? SysError(error).text() : "no passwd entry for user id " + std::to_string(uid);
    log::warn("velmora_compositor::portals::account", "print jobs go to CUPS as user unknown",
              {log::Field::plain("why", why)});
    return "unknown";
}

}  // namespace velmora::compositor::portals::account
