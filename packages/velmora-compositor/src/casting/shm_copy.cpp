#include "velmora/compositor/casting/shm_copy.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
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

// The pixel's fourth byte as a mask of the 32-bit word it is read into.
constexpr std::uint32_t alpha_mask = std::endian::native == std::endian::little ? 0xff000000u : 0x000000ffu;

std::uint32_t load(const std::uint8_t* at) {
    std::uint32_t pixel;
    std::memcpy(&pixel, at, 4);
    return pixel;
}

void store(std::uint8_t* at, std::uint32_t pixel) { std::memcpy(at, &pixel, 4); }

// A turned copy reads down the source's columns: in tiles this wide and tall, the lines it
// reads and writes stay in the cache until each is used up.
constexpr std::uint64_t tile = 64;

// Four target rows of four pixels from a turned source: pixel k of target row r is at
// at + r × across + k × down, where `across` is one pixel either way along a source row.
// True when done here; false leaves the block to the pixel loop.
bool turned_block(const std::uint8_t* at, std::int64_t across, std::int64_t down, std::uint8_t* into,
                  std::uint64_t stride, std::uint32_t alpha) {
#if defined(__SSE2__)
    // Source row k holds the block's column k: four neighbours, reversed when `across` runs left.
    __m128i column[4];
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* row = at + k * down;
        if (across > 0) {
            column[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        } else {
            column[k] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row - 12)), 0x1b);
        }
    }
    const __m128i t0 = _mm_unpacklo_epi32(column[0], column[1]), t1 = _mm_unpacklo_epi32(column[2], column[3]);
    const __m128i t2 = _mm_unpackhi_epi32(column[0], column[1]), t3 = _mm_unpackhi_epi32(column[2], column[3]);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(alpha));
    const __m128i rows[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
    for (int r = 0; r < 4; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(into + std::uint64_t(r) * stride), _mm_or_si128(rows[r], mask));
    return true;
#else
    (void)at, (void)across, (void)down, (void)into, (void)stride, (void)alpha;
    return false;
#endif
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

    // Or-ed into every pixel: the one pass over a row also makes it opaque.
    const std::uint32_t alpha = opaque ? alpha_mask : 0;
    if (transform == 0 && sw == tw) {
        for (std::uint64_t i = 0; i < th; ++i) {
            const std::uint64_t row = std::uint64_t(from.y) + (i * sh) / th;
            const std::uint8_t* from_row = in + row * source.stride + std::uint64_t(from.x) * 4;
            std::uint8_t* into = target_row(i);
            if (!opaque) {
                std::memcpy(into, from_row, tw * 4);
                continue;
            }
            for (std::uint64_t c = 0; c < tw; ++c) store(into + c * 4, load(from_row + c * 4) | alpha);
        }
        return true;
    }

    const bool turned = transform % 2 == 1;  // 90, 270 and their flips swap the axes
    const std::int64_t w = std::int64_t(turned ? sh : sw), h = std::int64_t(turned ? sw : sh);
    const std::int64_t pixel = 4, line = source.stride;
    const std::uint8_t* corner = in + std::uint64_t(from.y) * source.stride + std::uint64_t(from.x) * 4;
    // The source pixel for target column c of target row i is first(v) + u × step, with
    // u = c × w / tw and v = i × h / th:
    //   normal (u, v)            90 (h−v−1, u)        180 (w−u−1, h−v−1)   270 (v, w−u−1)
    //   flipped (w−u−1, v)  flipped-90 (h−v−1, w−u−1)  flipped-180 (u, h−v−1)  flipped-270 (v, u)
    // as (column, row) of the source rectangle.
    std::int64_t step = 0;
    switch (transform) {
        case 0: case 6: step = pixel; break;
        case 2: case 4: step = -pixel; break;
        case 1: case 7: step = line; break;
        default: step = -line; break;
    }
    const auto first = [&](std::int64_t v) -> std::int64_t {
        switch (transform) {
            case 0: return v * line;
            case 1: return (h - v - 1) * pixel;
            case 2: return (w - 1) * pixel + (h - v - 1) * line;
            case 3: return v * pixel + (w - 1) * line;
            case 4: return (w - 1) * pixel + v * line;
            case 5: return (h - v - 1) * pixel + (w - 1) * line;
            case 6: return (h - v - 1) * line;
            default: return v * pixel;
        }
    };

    if (std::uint64_t(w) == tw && std::uint64_t(h) == th) {
        // Unscaled: u = c and v = i. A row of a turned target is a column of the source.
        const std::uint64_t across = turned ? tile : tw;
        for (std::uint64_t i0 = 0; i0 < th; i0 += tile) {
            const std::uint64_t i_end = std::min(th, i0 + tile);
            for (std::uint64_t c0 = 0; c0 < tw; c0 += across) {
                const std::uint64_t c_end = std::min(tw, c0 + across);
                std::uint64_t i = i0;
                if (turned) {
                    // Whole four-by-four blocks; what is left of the tile goes pixel by pixel.
                    const std::int64_t across = first(1) - first(0);
                    for (; i + 4 <= i_end; i += 4) {
                        const std::uint8_t* base = corner + first(std::int64_t(i));
                        std::uint64_t c = c0;
                        for (; c + 4 <= c_end; c += 4) {
                            if (!turned_block(base + std::int64_t(c) * step, across, step, target_row(i) + c * 4,
                                              target.stride, alpha))
                                break;
                        }
                        for (std::uint64_t r = i; r < i + 4; ++r) {
                            const std::uint8_t* from_row = corner + first(std::int64_t(r));
                            for (std::uint64_t k = c; k < c_end; ++k)
                                store(target_row(r) + k * 4, load(from_row + std::int64_t(k) * step) | alpha);
                        }
                    }
                }
                for (; i < i_end; ++i) {
                    const std::uint8_t* base = corner + first(std::int64_t(i));
                    std::uint8_t* row = target_row(i);
                    for (std::uint64_t c = c0; c < c_end; ++c)
                        store(row + c * 4, load(base + std::int64_t(c) * step) | alpha);
                }
            }
        }
        return true;
    }

    for (std::uint64_t i = 0; i < th; ++i) {
        std::uint8_t* row = target_row(i);
        const std::uint8_t* base = corner + first(std::int64_t((i * std::uint64_t(h)) / th));
        std::int64_t u = 0, carried = 0;
        for (std::uint64_t c = 0; c < tw; ++c) {
            store(row + c * 4, load(base + u * step) | alpha);
            // u = ((c + 1) × w) / tw without a division per pixel.
            carried += w;
            while (carried >= std::int64_t(tw)) carried -= std::int64_t(tw), ++u;
        }
    }
    return true;
}

}  // namespace velmora::compositor::casting::shm_copy
