#include "velmora/utf8_file.hpp"

#include <cerrno>

#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::utf8 {

namespace {

Result<std::string, std::string> file_text_checked(Result<std::string, SysError> text, std::size_t largest) {
    if (!text) return fail(file_refusal(text.error(), largest));
    if (!valid(*text)) return fail(std::string("stream did not contain valid UTF-8"));
    return std::move(text).value();
}

}  // namespace

std::string file_refusal(const SysError& error, std::size_t largest) {
    if (error.code() == EFBIG) return "larger than the " + std::to_string(largest) + " bytes it may have";
    return error.text();
}

Result<std::string, std::string> file_text(const std::string& path, std::size_t largest) {
    return file_text_checked(read_regular_file(path, largest), largest);
}

Result<std::string, std::string> file_text(const OwnedFd& file, std::size_t largest) {
    return file_text_checked(read_regular_file(file, largest), largest);
}

}  // namespace velmora::utf8
