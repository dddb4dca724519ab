/*
 * Percent-encodes a byte string. Letters, digits, `-`, `.`, `_`, `~` and the one `keep` character
 * pass through unchanged. Every other byte becomes `%` and two upper-case hex digits, so "a b/c"
 * with `keep` set to '/' gives "a%20b/c".
 */
#include "velmora/compositor/portals/uri.hpp"

namespace velmora::compositor::portals::uri {

std::string percent_encoded(std::string_view bytes, char keep) {
    constexpr const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Working on the unsigned byte keeps bytes of 0x80 and above in range for the hex table;
        // 0xC3 becomes "%C3" rather than a negative index.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == keep;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

}  // namespace velmora::compositor::portals::uri
