#include "velmora/host/png_header.hpp"

#include <array>

namespace velmora::host {

namespace {

constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
constexpr std::uint32_t png_header_largest_side = 0x7fffffff;

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    std::uint32_t c = 0xffffffffu;
    for (char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

bool depth_fits(unsigned depth, unsigned colour) {
    switch (colour) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

}  // namespace

std::optional<ImageSize> png_size(std::string_view bytes) {
    // Signature, then length, "IHDR", 13 bytes of fields and the checksum.
    constexpr std::size_t header_end = 8 + 4 + 4 + 13 + 4;
    if (bytes.size() < header_end || bytes.substr(0, 8) != signature) return std::nullopt;
    if (big_endian(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    if (crc32(bytes.substr(12, 4 + 13)) != big_endian(bytes, 29)) return std::nullopt;
    const ImageSize size{big_endian(bytes, 16), big_endian(bytes, 20)};
    if (size.width == 0 || size.height == 0 || size.width > png_header_largest_side || size.height > png_header_largest_side)
        return std::nullopt;
    const auto field = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (!depth_fits(field(24), field(25)) || field(26) != 0 || field(27) != 0 || field(28) > 1) return std::nullopt;
    return size;
}

}  // namespace velmora::host
