#include "velmora/utf8_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::utf8 {

Result<std::string, std::string> file_text(const std::string& path, std::size_t largest) {
    // Opened without blocking: a FIFO must not hang the reader before it is refused.
    const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return fail(SysError::last().text());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(SysError::last().text());
    if (S_ISDIR(status.st_mode)) return fail(SysError(EISDIR).text());
    if (!S_ISREG(status.st_mode)) return fail(std::string("not a regular file"));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        if (text.size() > largest) return fail("larger than the " + std::to_string(largest) + " bytes it may have");
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last().text());
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!valid(text)) return fail(std::string("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace velmora::utf8
