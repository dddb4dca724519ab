#include "velmora/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/owned_fd.hpp"
#include "velmora/random_bytes.hpp"

namespace velmora {

namespace {

// Names that collide this often are planted, not chance.
constexpr int name_tries = 8;

struct Split {
    std::string folder;
    std::string name;
};

Split split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Result<Unit, SysError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(SysError::last());
        }
        if (put == 0) return fail(SysError(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return Unit{};
}

Result<Unit, SysError> replace_file_with(const std::string& path, const FileFiller& fill, ReplaceMode mode) {
    const auto [folder, name] = split(path);
    if (name.empty() || name == "." || name == "..") return fail(SysError(EISDIR));
    std::string temporary;
    OwnedFd file;
    for (int tries = 0; !file.valid(); ++tries) {
        // Hidden, and unguessable so that nobody can plant anything there beforehand.
        temporary = folder + "/." + name + "." + random_hex(8, "read /dev/urandom for a temporary file name");
        file = OwnedFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.created));
        if (!file.valid() && (errno != EEXIST || tries + 1 == name_tries)) return fail(SysError::last());
    }
    const auto abandon = [&temporary](SysError error) -> Result<Unit, SysError> {
        ::unlink(temporary.c_str());
        return fail(error);
    };
    if (mode.exact && ::fchmod(file.get(), mode.created & 07777) != 0) return abandon(SysError::last());
    if (mode.keep_old) {
        struct stat old {};
        if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(file.get(), old.st_mode & 07777) != 0)
            return abandon(SysError::last());
    }
    if (auto filled = fill(file.get()); !filled) return abandon(filled.error());
    // The data is on the disk before the name points at it.
    if (::fsync(file.get()) != 0) return abandon(SysError::last());
    if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(SysError::last());
    OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return Unit{};
}

Result<Unit, SysError> replace_file(const std::string& path, std::string_view bytes, ReplaceMode mode) {
    return replace_file_with(path, [bytes](int fd) { return write_all(fd, bytes); }, mode);
}

}  // namespace velmora
