#include "velmora/host/file_bytes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <system_error>

#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"

namespace velmora::host {

Result<std::string, SysError> read_file(const std::filesystem::path& path) {
    return read_regular_file(path.native(), std::numeric_limits<std::size_t>::max());
}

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

Result<Unit, SysError> write_file(const std::filesystem::path& path, std::string_view bytes, int mode) {
    OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!file.valid()) return fail(SysError::last());
    return write_all(file.get(), bytes);
}

Result<Unit, SysError> replace_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                    std::string_view bytes) {
    if (auto written = write_file(temporary, bytes); !written) return written;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(SysError::last());
    return Unit{};
}

Result<Unit, SysError> make_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(SysError(error.value()));
    return Unit{};
}

}  // namespace velmora::host
