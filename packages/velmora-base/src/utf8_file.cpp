#include "velmora/utf8_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::utf8 {

Result<std::string, std::string> file_text(const std::string& path, std::size_t largest) {
    auto file = open_regular_file(path);
    if (!file) {
        if (file.error().code() == EINVAL) return fail(std::string("not a regular file"));
        return fail(file.error().text());
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        if (text.size() > largest) return fail("larger than the " + std::to_string(largest) + " bytes it may have");
        const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last().text());
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!valid(text)) return fail(std::string("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace velmora::utf8
