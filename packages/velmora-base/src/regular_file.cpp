#include "velmora/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace velmora {

Result<OwnedFd, SysError> open_regular_file(const std::string& path) {
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return fail(SysError::last());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(SysError::last());
    if (S_ISDIR(status.st_mode)) return fail(SysError(EISDIR));
    if (!S_ISREG(status.st_mode)) return fail(SysError(EINVAL));
    return file;
}

}  // namespace velmora
