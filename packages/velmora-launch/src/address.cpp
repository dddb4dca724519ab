/*
 * Turns a typed text into an address. Text that already begins with a scheme is kept as it is. Any
 * other text becomes a file URL of an absolute path, taken as given when it starts with "/" and
 * otherwise joined to a directory.
 */
#include "velmora/launch/address.hpp"

#include "velmora/uri.hpp"

namespace velmora::launch::address {

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool has_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !letter(text[0])) return false;
    for (char c : text.substr(1, colon - 1)) {
        if (!letter(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string url_for(std::string_view text, std::string_view directory) {
    if (has_scheme(text)) return std::string(text);
    std::string path;
    if (text.starts_with('/')) {
        path = text;
    } else {
        // The separator is added only when the directory lacks one, so "/" plus "a.js" gives
        // "/a.js".
        path = directory;
        if (!path.ends_with('/')) path += '/';
        path += text;
    }
    return "file://" + uri::percent_encoded(path, '/');
}

}  // namespace velmora::launch::address
