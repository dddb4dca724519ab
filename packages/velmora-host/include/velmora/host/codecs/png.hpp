#pragma once
// The desktop's own PNG writer: 32-bit images as PNG files, uncompressed (stored deflate
// blocks), for the small icons and images that travel as data URLs.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::host::png {

// `pixels` is width × height pixels, rows top to bottom, each pixel alpha, red, green, blue.
// An image without pixels, or pixels of another size, is a broken invariant.
std::string png(std::uint32_t width, std::uint32_t height, std::string_view pixels);

// Length, type, data and the CRC-32 of type and data.
std::string chunk(std::string_view type, std::string_view data);

// A zlib stream of stored blocks of at most 65535 bytes, closed by the data's Adler-32.
std::string zlib(std::string_view data);

}  // namespace velmora::host::png
