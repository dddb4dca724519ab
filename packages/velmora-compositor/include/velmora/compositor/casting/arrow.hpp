#pragma once
// The pointer arrow drawn into cast frames and sent as cursor metadata.
#include <cstdint>
#include <vector>

namespace velmora::compositor::casting::cursor {

struct Arrow {
    std::vector<std::uint8_t> pixels;  // premultiplied B, G, R, A; rows of width × 4 bytes
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t hotspot_x = 0;
    std::int32_t hotspot_y = 0;
};

Arrow arrow();

}  // namespace velmora::compositor::casting::cursor
