/*
 * Converts between bytes and standard padded Base64. encoded packs each three bytes into a 24-bit
 * group, which it reads as four 6-bit digits of alphabet. decoded reverses this through the values
 * table and rejects text whose length is not a multiple of four, text with misplaced padding, and
 * characters outside the alphabet.
 */
#include "velmora/host/codecs/base64.hpp"

#include <array>
#include <cstdint>

namespace velmora::host::base64 {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte maps to -1 except alphabet characters, which map to their index, so one lookup both
// decodes and validates.
constexpr std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> made{};
    made.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) made[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return made;
}();

}  // namespace

std::string encoded(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 63];
    }
    const std::size_t left = bytes.size() - at;
    if (left > 0) {
        // Missing bytes count as zero: one leftover byte gives two digits and "==", and two
        // leftover bytes give three digits and "=".
        const std::uint32_t group = byte(at) << 16 | (left == 2 ? byte(at + 1) << 8 : 0);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += left == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

Result<std::string, NotBase64> decoded(std::string_view text) {
    if (text.size() % 4 != 0) return fail(NotBase64{});
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const std::string_view group = text.substr(at, 4);
        std::size_t pads = 0;
        while (pads < 4 && group[3 - pads] == '=') ++pads;
        // Only one or two '=' are allowed, and only in the last group; e.g. "QQ==" decodes to one
        // byte but "QQ==QQ==" fails.
        if (pads > 2 || (pads > 0 && at + 4 != text.size())) return fail(NotBase64{});
        std::uint32_t joined = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::int8_t value = 0;
            if (i < 4 - pads) {
                value = values[static_cast<unsigned char>(group[i])];
                if (value < 0) return fail(NotBase64{});
            }
            joined = joined << 6 | static_cast<std::uint32_t>(value);
        }
        bytes += static_cast<char>(joined >> 16);
        if (pads < 2) bytes += static_cast<char>((joined >> 8) & 0xff);
        if (pads < 1) bytes += static_cast<char>(joined & 0xff);
    }
    return bytes;
}

}  // namespace velmora::host::base64
