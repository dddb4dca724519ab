#pragma once
// The size of a PNG image, read from its signature and header chunk alone.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::host {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// None unless the bytes start with the PNG signature and a well-formed IHDR chunk (its
// length, fields and checksum), as a decoder would insist.
std::optional<ImageSize> png_size(std::string_view bytes);

}  // namespace velmora::host
