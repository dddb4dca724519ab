#pragma once
// The first bytes of a PNG image: its signature and a header chunk with a right checksum.
#include <cstdint>
#include <string>

namespace velmora::compositor::testing {

inline std::string png_header(std::uint32_t width, std::uint32_t height) {
    const auto word = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const std::string chunk = "IHDR" + word(width) + word(height) + std::string("\x08\x06\x00\x00\x00", 5);
    std::uint32_t c = 0xffffffffu;
    for (char byte : chunk) {
        c ^= static_cast<unsigned char>(byte);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return std::string("\x89PNG\r\n\x1a\n", 8) + word(13) + chunk + word(c ^ 0xffffffffu);
}

}  // namespace velmora::compositor::testing
