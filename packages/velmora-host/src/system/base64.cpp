/*
 * Encodes and decodes base64 with the standard alphabet and '=' padding. Decoding checks
 * everything it reads and rejects the whole text on any stray character or misplaced padding
 * rather than skipping it.
 */
#include "base64.hpp"

#include <array>
#include <cstdint>

namespace velmora::host::base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup built at compile time: each alphabet byte maps to its index and every other byte
// to -1.
constexpr std::array<std::int8_t, 256> values() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t k = 0; k < alphabet.size(); ++k) table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int8_t>(k);
    return table;
}
constexpr auto value_of = values();

}  // namespace

std::string encoded(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes give 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t k = 0;
    for (; k + 3 <= bytes.size(); k += 3) {
        const std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(bytes[k])) << 16) |
                                (std::uint32_t(static_cast<unsigned char>(bytes[k + 1])) << 8) |
                                std::uint32_t(static_cast<unsigned char>(bytes[k + 2]));
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=": "M"
    // encodes as "TQ==".
    const std::size_t rest = bytes.size() - k;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[k])) << 16;
        if (rest == 2) n |= std::uint32_t(static_cast<unsigned char>(bytes[k + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decoded(std::string_view text) {
    // The empty text passes and decodes to empty.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t k = 0; k < text.size(); k += 4) {
        const bool last = k + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[k + j];
            if (c == '=') {
                // Only in the last group, only at its end, at most two.
                if (!last || j < 2) return std::nullopt;
                ++padding;
                // Padding still shifts, so the real bits stay in the high bytes that are emitted.
                n <<= 6;
                continue;
            }
            // A character after '=' is rejected: "AB=C" fails here.
            if (padding > 0) return std::nullopt;
            // The cast to unsigned char keeps bytes above 127 from indexing with a negative value.
            const std::int8_t v = value_of[static_cast<unsigned char>(c)];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        // Each '=' removes one output byte: one gives two bytes, two give one.
        if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace velmora::host::base64
