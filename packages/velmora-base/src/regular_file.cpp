#include "velmora/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace velmora {

Result<OwnedFd, SysError> open_regular_file(const std::string& path, AtLink link) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link == AtLink::Refuse ? O_NOFOLLOW : 0);
    OwnedFd file(::open(path.c_str(), flags));
    if (!file.valid()) return fail(SysError::last());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(SysError::last());
    if (S_ISDIR(status.st_mode)) return fail(SysError(EISDIR));
    if (!S_ISREG(status.st_mode)) return fail(SysError(EINVAL, "not a regular file"));
    return file;
}

Result<std::string, SysError> read_regular_file(const std::string& path, std::size_t limit) {
    auto file = open_regular_file(path);
    if (!file) return fail(std::move(file).error());
    return read_regular_file(*file, limit);
}

Result<std::string, SysError> read_regular_file(const OwnedFd& file, std::size_t limit) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(SysError::last());
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) return fail(SysError(EFBIG));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(SysError::last());
        }
        if (got == 0) return bytes;
        if (static_cast<std::size_t>(got) > limit - bytes.size()) return fail(SysError(EFBIG));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace velmora
