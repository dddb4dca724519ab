#include "velmora/compositor/casting/shm_copy.hpp"

#include <cstring>

namespace velmora::compositor::casting::shm_copy {
namespace {

// Whether every pixel of the rectangle lies inside an image of that many bytes.
bool inside(const BufferRect& rect, std::uint64_t stride, std::uint64_t length) {
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0) return false;
    if (rect.width == 0 || rect.height == 0) return true;
    const std::uint64_t row_end = (std::uint64_t(rect.x) + std::uint64_t(rect.width)) * 4;
    if (row_end > stride) return false;
    const std::uint64_t last = (std::uint64_t(rect.y) + std::uint64_t(rect.height) - 1) * stride + row_end;
    return last <= length;
}

void make_opaque(std::uint8_t* row, std::int32_t width) {
    for (std::int32_t c = 0; c < width; ++c) row[std::size_t(c) * 4 + 3] = 255;
}

}  // namespace

bool copy(const Source& source, const BufferRect& from, const Target& target, const BufferRect& to,
          std::uint8_t transform) {
    if (to.height == 0) return true;
    if (transform > 7) return false;
    if (!inside(to, target.stride, target.bytes.size())) return false;
    if (to.width == 0) return true;
    // Every target pixel samples the source, so the source must have pixels to sample.
    if (from.width <= 0 || from.height <= 0 || !inside(from, source.stride, source.bytes.size())) return false;

    const bool opaque = target.has_alpha && !source.has_alpha;
    const std::uint64_t sw = std::uint64_t(from.width), sh = std::uint64_t(from.height);
    const std::uint64_t tw = std::uint64_t(to.width), th = std::uint64_t(to.height);
    const std::uint8_t* in = source.bytes.data();
    std::uint8_t* out = target.bytes.data();
    auto target_row = [&](std::uint64_t i) { return out + (std::uint64_t(to.y) + i) * target.stride + std::uint64_t(to.x) * 4; };

    if (transform == 0 && sw == tw) {
        for (std::uint64_t i = 0; i < th; ++i) {
            const std::uint64_t row = std::uint64_t(from.y) + (i * sh) / th;
            std::memcpy(target_row(i), in + row * source.stride + std::uint64_t(from.x) * 4, tw * 4);
            if (opaque) make_opaque(target_row(i), to.width);
        }
        return true;
    }

    const bool turned = transform % 2 == 1;  // 90, 270 and their flips swap the axes
    const std::int64_t w = std::int64_t(turned ? sh : sw), h = std::int64_t(turned ? sw : sh);
    const std::int64_t pixel = 4, line = source.stride;
    const std::uint8_t* corner = in + std::uint64_t(from.y) * source.stride + std::uint64_t(from.x) * 4;
    for (std::uint64_t i = 0; i < th; ++i) {
        std::uint8_t* row = target_row(i);
        const std::int64_t v = std::int64_t((i * std::uint64_t(h)) / th);
        // The source pixel for target column c is first + u × step, u = c × w / tw:
        //   normal (u, v)            90 (h−v−1, u)        180 (w−u−1, h−v−1)   270 (v, w−u−1)
        //   flipped (w−u−1, v)  flipped-90 (h−v−1, w−u−1)  flipped-180 (u, h−v−1)  flipped-270 (v, u)
        // as (column, row) of the source rectangle.
        std::int64_t first = 0, step = 0;
        switch (transform) {
            case 0: first = v * line, step = pixel; break;
            case 1: first = (h - v - 1) * pixel, step = line; break;
            case 2: first = (w - 1) * pixel + (h - v - 1) * line, step = -pixel; break;
            case 3: first = v * pixel + (w - 1) * line, step = -line; break;
            case 4: first = (w - 1) * pixel + v * line, step = -pixel; break;
            case 5: first = (h - v - 1) * pixel + (w - 1) * line, step = -line; break;
            case 6: first = (h - v - 1) * line, step = pixel; break;
            default: first = v * pixel, step = line; break;
        }
        std::int64_t u = 0, carried = 0;
        for (std::uint64_t c = 0; c < tw; ++c) {
            std::memcpy(row + c * 4, corner + first + u * step, 4);
            // u = ((c + 1) × w) / tw without a division per pixel.
            carried += w;
            while (carried >= std::int64_t(tw)) carried -= std::int64_t(tw), ++u;
        }
        if (opaque) make_opaque(row, to.width);
    }
    return true;
}

}  // namespace velmora::compositor::casting::shm_copy
