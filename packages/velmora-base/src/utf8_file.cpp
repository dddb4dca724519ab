#include "velmora/utf8_file.hpp"

#include <cerrno>

#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::utf8 {

Result<std::string, std::string> file_text(const std::string& path, std::size_t largest) {
    auto text = read_regular_file(path, largest);
    if (!text) {
        if (text.error().code() == EINVAL) return fail(std::string("not a regular file"));
        if (text.error().code() == EFBIG) return fail("larger than the " + std::to_string(largest) + " bytes it may have");
        return fail(text.error().text());
    }
    if (!valid(*text)) return fail(std::string("stream did not contain valid UTF-8"));
    return std::move(text).value();
}

}  // namespace velmora::utf8
