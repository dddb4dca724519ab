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

Result<Unit, SysError> make_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(SysError(error.value()));
    return Unit{};
}

}  // namespace velmora::host
