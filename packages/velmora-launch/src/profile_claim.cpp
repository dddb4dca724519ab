#include "velmora/launch/profile_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>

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
    for (unsigned n = 1;; ++n) {
        std::string candidate = n == 1 ? requested : requested + "-" + std::to_string(n);
        // Close-on-exec: no child may keep the claim alive after the launcher.
        OwnedFd lock(::open((candidate + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!lock.valid()) return fail(SysError::last());
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return Claimed{std::move(candidate), std::move(lock)};
        if (errno != EWOULDBLOCK) return fail(SysError::last());
    }
}

}  // namespace velmora::launch
