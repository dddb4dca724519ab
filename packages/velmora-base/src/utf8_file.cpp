#include "velmora/utf8_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::utf8 {

Result<std::string, std::string> file_text(const std::string& path) {
    const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail(SysError::last().text());
    std::string text;
    char buffer[1 << 16];
    for (;;) {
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
