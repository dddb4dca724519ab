/*
 * Writes an uncompressed PNG image. png reorders alpha-first pixels to RGBA behind a per-row
 * filter byte, and zlib wraps those rows in stored deflate blocks with an Adler-32 trailer. chunk
 * frames each part with its length and a CRC-32; zlib computes both checksums.
 */
#include "velmora/host/codecs/png.hpp"

#include <zlib.h>

#include "velmora/invariant.hpp"

namespace velmora::host::png {

namespace {

// The most a stored block's 16-bit length field holds; it also keeps each checksum call's size
// within a uInt.
constexpr std::size_t block = 65535;

void big_endian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

const Bytef* bytes_of(std::string_view data) { return reinterpret_cast<const Bytef*>(data.data()); }

}  // namespace

std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    out.reserve(12 + data.size());
    big_endian(out, static_cast<std::uint32_t>(data.size()));
    out += type;
    out += data;
    // The CRC covers the type and the data, not the length.
    uLong crc = ::crc32(0, bytes_of(type), static_cast<uInt>(type.size()));
    for (std::size_t at = 0; at < data.size(); at += block) {
        const std::string_view piece = data.substr(at, block);
        crc = ::crc32(crc, bytes_of(piece), static_cast<uInt>(piece.size()));
    }
    big_endian(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::string zlib(std::string_view data) {
    const std::size_t blocks = (data.size() + block - 1) / block;
    std::string out;
    out.reserve(2 + data.size() + 5 * blocks + 4);
    // zlib header bytes; 0x7801 is 30721 = 31 × 991, the multiple of 31 that the header check
    // needs.
    out += '\x78';
    out += '\x01';
    uLong adler = ::adler32(0, nullptr, 0);
    for (std::size_t n = 0, at = 0; n < blocks; ++n, at += block) {
        const std::string_view piece = data.substr(at, block);
        const auto length = static_cast<std::uint16_t>(piece.size());
        // The final bit is set only on the last block; e.g. 70000 bytes make blocks of 65535 and
        // 4465, and only the second is final.
        out += static_cast<char>((n + 1) * block >= data.size() ? 1 : 0);
        out += static_cast<char>(length & 0xff);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xff);
        out += static_cast<char>((~length >> 8) & 0xff);
        out += piece;
        adler = ::adler32(adler, bytes_of(piece), static_cast<uInt>(piece.size()));
    }
    big_endian(out, static_cast<std::uint32_t>(adler));
    return out;
}

std::string png(std::uint32_t width, std::uint32_t height, std::string_view pixels) {
    check(width > 0 && height > 0, "an image written as PNG has pixels");
    const std::size_t row = std::size_t{width} * 4;
    check(pixels.size() == row * height, "an image is as many pixels as its size");

    std::string header;
    big_endian(header, width);
    big_endian(header, height);
    // Bit depth 8, colour type 6 (RGBA), then zero compression, filter and interlace methods.
    header += std::string_view("\x08\x06\x00\x00\x00", 5);

    std::string image;
    image.reserve(height * (1 + row));
    for (std::size_t y = 0; y < height; ++y) {
        image += '\0';
        for (std::size_t at = y * row; at < (y + 1) * row; at += 4) {
            // e.g. input bytes ff 10 20 30 are written as 10 20 30 ff.
            image += pixels[at + 1];
            image += pixels[at + 2];
            image += pixels[at + 3];
            image += pixels[at];
        }
    }

    std::string file("\x89PNG\r\n\x1a\n", 8);
    file += chunk("IHDR", header);
    file += chunk("IDAT", zlib(image));
    file += chunk("IEND", {});
    return file;
}

}  // namespace velmora::host::png
