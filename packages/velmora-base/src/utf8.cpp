#include "velmora/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velmora::utf8 {

bool valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// How many bytes one replacement character stands for: the lead byte and the continuation
// bytes that could still have completed it (the maximal ill-formed subpart).
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    unsigned char c = p[i];
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    while (k <= need && i + k < s.size()) {
        unsigned char b = p[i + k];
        if (b < lo || b > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++k;
    }
    return k;
}

std::string sanitized(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += ill_formed_length(s, i);
            continue;
        }
        out.append(s.data() + i, len);
        i += len;
    }
    return out;
}

std::string cut(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return std::string(s);
    static constexpr std::string_view mark = "\xE2\x80\xA6";  // …
    if (limit < mark.size()) return {};
    std::size_t end = limit - mark.size();
    // Back to the start of the sequence the limit falls in, so no character is split.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    std::string out(s.substr(0, end));
    out += mark;
    return out;
}

}  // namespace velmora::utf8
