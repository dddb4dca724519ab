#include "velmora/compositor/casting/shm_copy.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_TURN_AVX2 1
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

// One target row from a source row read backwards from `last`: 180° and the flips of 0° and 180°.
void copy_reversed_row(const std::uint8_t* last, std::uint8_t* into, std::uint64_t count, std::uint32_t alpha) {
    for (std::uint64_t c = 0; c < count; ++c) store(into + c * 4, load(last - c * 4) | alpha);
}

// A quarter-turned copy: target pixel (c, i) is source pixel origin + i × across + c × down,
// where `across` is one pixel either way along a source row and `down` one source row either
// way. Done in tiles so the source lines a tile reads stay cached until each is used up, and in
// eight-by-eight blocks transposed in registers where the processor has AVX2 (checked as it
// runs, so the build needs no flag for it); elsewhere, and at the edges, pixel by pixel.
constexpr std::uint64_t turn_tile_rows = 16, turn_tile_columns = 64;

#if defined(VELMORA_TURN_AVX2)
// Eight target rows of eight pixels from eight source rows, transposed in 256-bit registers.
template <bool leftward>
__attribute__((target("avx2"))) void turn_block8(const std::uint8_t* at, std::int64_t down, std::uint8_t* into,
                                                  std::uint64_t stride, __m256i alpha) {
    const std::uint8_t* const from = leftward ? at - 28 : at;
#define VELMORA_TURN_ROW(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + (k) * down))
    const __m256i r0 = VELMORA_TURN_ROW(0), r1 = VELMORA_TURN_ROW(1), r2 = VELMORA_TURN_ROW(2), r3 = VELMORA_TURN_ROW(3);
    const __m256i r4 = VELMORA_TURN_ROW(4), r5 = VELMORA_TURN_ROW(5), r6 = VELMORA_TURN_ROW(6), r7 = VELMORA_TURN_ROW(7);
#undef VELMORA_TURN_ROW
    // Source rows a, b, ...: t0 is a0 b0 a1 b1 | a4 b4 a5 b5, t1 a2 b2 a3 b3 | a6 b6 a7 b7.
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i t4 = _mm256_unpacklo_epi32(r4, r5), t5 = _mm256_unpackhi_epi32(r4, r5);
    const __m256i t6 = _mm256_unpacklo_epi32(r6, r7), t7 = _mm256_unpackhi_epi32(r6, r7);
    // u0 is a0 b0 c0 d0 | a4 b4 c4 d4, u1 the same of 1 and 5, u2 of 2 and 6, u3 of 3 and 7.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // Read leftward, the block's source columns run from its last target row to its first.
#define VELMORA_TURN_PUT(column, pixels)                                                                   \
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(into + std::uint64_t(leftward ? 7 - (column) : (column)) * stride), \
                        _mm256_or_si256(pixels, alpha))
    VELMORA_TURN_PUT(0, _mm256_permute2x128_si256(u0, u4, 0x20));
    VELMORA_TURN_PUT(1, _mm256_permute2x128_si256(u1, u5, 0x20));
    VELMORA_TURN_PUT(2, _mm256_permute2x128_si256(u2, u6, 0x20));
    VELMORA_TURN_PUT(3, _mm256_permute2x128_si256(u3, u7, 0x20));
    VELMORA_TURN_PUT(4, _mm256_permute2x128_si256(u0, u4, 0x31));
    VELMORA_TURN_PUT(5, _mm256_permute2x128_si256(u1, u5, 0x31));
    VELMORA_TURN_PUT(6, _mm256_permute2x128_si256(u2, u6, 0x31));
    VELMORA_TURN_PUT(7, _mm256_permute2x128_si256(u3, u7, 0x31));
#undef VELMORA_TURN_PUT
}

template <bool leftward>
__attribute__((target("avx2"))) void turn_blocks8(const std::uint8_t* origin, std::int64_t down, std::uint8_t* out,
                                                   std::uint64_t stride, std::uint64_t rows, std::uint64_t columns,
                                                   std::uint32_t alpha) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(alpha));
    const std::int64_t across = leftward ? -4 : 4;
    for (std::uint64_t i0 = 0; i0 < rows; i0 += turn_tile_rows) {
        const std::uint64_t i_end = std::min(rows, i0 + turn_tile_rows);
        for (std::uint64_t c0 = 0; c0 < columns; c0 += turn_tile_columns) {
            const std::uint64_t c_end = std::min(columns, c0 + turn_tile_columns);
            for (std::uint64_t i = i0; i < i_end; i += 8) {
                const std::uint8_t* at = origin + std::int64_t(i) * across + std::int64_t(c0) * down;
                std::uint8_t* into = out + i * stride + c0 * 4;
                for (std::uint64_t c = c0; c < c_end; c += 8, at += 8 * down, into += 32)
                    turn_block8<leftward>(at, down, into, stride, mask);
            }
        }
    }
}
#endif

void copy_turned(const std::uint8_t* origin, std::int64_t across, std::int64_t down, std::uint8_t* out,
                 std::uint64_t stride, std::uint64_t columns, std::uint64_t rows, std::uint32_t alpha) {
    std::uint64_t block_rows = 0, block_columns = 0;
#if defined(VELMORA_TURN_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        block_rows = rows & ~std::uint64_t(7), block_columns = columns & ~std::uint64_t(7);
        if (across > 0) {
            turn_blocks8<false>(origin, down, out, stride, block_rows, block_columns, alpha);
        } else {
            turn_blocks8<true>(origin, down, out, stride, block_rows, block_columns, alpha);
        }
    }
#endif
    // Target rows [i_from, i_to) and columns [c_from, c_to), pixel by pixel, tile by tile.
    const auto pixels = [&](std::uint64_t i_from, std::uint64_t i_to, std::uint64_t c_from, std::uint64_t c_to) {
        for (std::uint64_t i0 = i_from; i0 < i_to; i0 += turn_tile_rows)
            for (std::uint64_t c0 = c_from; c0 < c_to; c0 += turn_tile_columns)
                for (std::uint64_t i = i0; i < std::min(i_to, i0 + turn_tile_rows); ++i)
                    for (std::uint64_t c = c0; c < std::min(c_to, c0 + turn_tile_columns); ++c)
                        store(out + i * stride + c * 4,
                              load(origin + std::int64_t(i) * across + std::int64_t(c) * down) | alpha);
    };
    // What the blocks left: the columns right of them on their rows, then the rows below them.
    pixels(0, block_rows, block_columns, columns);
    pixels(block_rows, rows, 0, columns);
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
        if (turned) {
            copy_turned(corner + first(0), first(1) - first(0), step, target_row(0), target.stride, tw, th, alpha);
            return true;
        }
        for (std::uint64_t i = 0; i < th; ++i) {
            const std::uint8_t* base = corner + first(std::int64_t(i));
            std::uint8_t* row = target_row(i);
            if (step > 0) {
                for (std::uint64_t c = 0; c < tw; ++c) store(row + c * 4, load(base + c * 4) | alpha);
            } else {
                copy_reversed_row(base, row, tw, alpha);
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
