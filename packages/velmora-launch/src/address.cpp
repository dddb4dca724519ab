#include "velmora/launch/address.hpp"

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
        path = directory;
        if (!path.ends_with('/')) path += '/';
        path += text;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (char c : path) {
        if (letter(c) || digit(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

}  // namespace velmora::launch::address
