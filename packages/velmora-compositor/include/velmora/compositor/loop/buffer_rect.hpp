#pragma once
// The rectangle that damage, crops and placements are given in: a plain value that the
// engine, the windows, casts, shots and screen copies all pass along.
#include <cstdint>

namespace velmora::compositor {

// A rectangle of a buffer in its own pixels.
struct BufferRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const BufferRect&) const = default;
};

}  // namespace velmora::compositor
