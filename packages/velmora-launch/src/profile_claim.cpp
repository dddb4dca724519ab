#include "velmora/launch/profile_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "velmora/launch/path_names.hpp"

namespace velmora::launch {

std::optional<std::string> state_directory(const Lookup& lookup) {
    if (auto state = lookup("XDG_STATE_HOME"); state && state->starts_with('/')) return joined(*state, "velmora");
    if (auto home = lookup("HOME"); home && home->starts_with('/')) return joined(*home, ".local/state/velmora");
    return std::nullopt;
}

Result<Claimed, SysError> claim(const std::string& requested) {
    auto folder = parent(requested);
    check(folder.has_value(), "a profile directory is a path under a state home");
    std::error_code made;
    std::filesystem::create_directories(std::string(*folder), made);
    if (made) return fail(SysError(made.value()));
    for (unsigned n = 1;;) {
        std::string candidate = n == 1 ? requested : requested + "-" + std::to_string(n);
        const std::string file = candidate + ".lock";
        // Close-on-exec: no child may keep the claim alive after the launcher.
        // Never through a link, and never held by a FIFO planted at the name.
        constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        OwnedFd lock(::open(file.c_str(), flags | O_EXCL, 0666));
        const bool fresh = lock.valid();
        if (!fresh && errno == EEXIST) lock = OwnedFd(::open(file.c_str(), flags, 0666));
        if (!lock.valid()) return fail(SysError::last());
        struct stat kind {};
        if (::fstat(lock.get(), &kind) != 0) return fail(SysError::last());
        if (!S_ISREG(kind.st_mode)) return fail(SysError(EINVAL));
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return fail(SysError::last());
            ++n;
            continue;
        }
        // A failed start removes the lock file it made; a lock on a file no longer at the
        // path holds nothing, so the candidate is tried again.
        struct stat held, named;
        if (::fstat(lock.get(), &held) != 0) return fail(SysError::last());
        if (::stat(file.c_str(), &named) != 0) {
            if (errno != ENOENT) return fail(SysError::last());
        } else if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return Claimed{std::move(candidate), std::move(lock), fresh};
        }
    }
}

}  // namespace velmora::launch
