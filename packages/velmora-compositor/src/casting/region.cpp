/*
 * Maps a rectangle of the desk onto the screens it overlaps and onto an output buffer scaled by
 * the largest scale among those screens. layout clips the rectangle against each screen in 64-bit
 * arithmetic. For every overlap it gives the area in that screen's own coordinates and the area it
 * covers in the buffer. nearest, nearest_unsigned and clamped bring doubles and wide integers into
 * 32-bit fields by saturating rather than overflowing.
 */
#include "velmora/compositor/casting/region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::compositor::casting::region {

std::int32_t nearest(double value) {
    // NaN gives 0. Rounding takes halves away from zero (2.5 gives 3, -2.5 gives -3), and values
    // beyond the i32 range stop at its ends.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(rounded);
}

std::uint32_t nearest_unsigned(double value) {
    const double rounded = std::round(value);
    // Negative values, zero and NaN all give 0, because the comparison is false for NaN.
    if (!(rounded > 0)) return 0;
    if (rounded >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(rounded);
}

// 3000000000 becomes 2147483647.
std::int32_t clamped(std::int64_t value) {
    return std::int32_t(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

namespace {

struct Touched {
    const Screen* screen;
    // In 64 bits: a client's x + width may pass the i32 range.
    std::int64_t left, top, right, bottom;
};

}  // namespace

std::optional<Layout> layout(const BufferRect& rectangle, std::span<const Screen> screens) {
    const std::int64_t x = rectangle.x, y = rectangle.y;
    const std::int64_t right = x + rectangle.width, bottom = y + rectangle.height;
    std::vector<Touched> touched;
    for (const Screen& screen : screens) {
        const std::int64_t l = std::max<std::int64_t>(x, screen.x);
        const std::int64_t t = std::max<std::int64_t>(y, screen.y);
        const std::int64_t r = std::min<std::int64_t>(right, std::int64_t(screen.x) + screen.width);
        const std::int64_t b = std::min<std::int64_t>(bottom, std::int64_t(screen.y) + screen.height);
        // Screens the rectangle only touches at an edge, or misses, give no piece.
        if (l < r && t < b) touched.push_back({&screen, l, t, r, b});
    }
    if (touched.empty()) return std::nullopt;

    // NaN marks "none yet"; screens whose scale is NaN are passed over. With scales 1.0 and 2.0,
    // the scale is 2.0.
    double scale = std::numeric_limits<double>::quiet_NaN();
    for (const Touched& piece : touched) {
        const double its = piece.screen->scale;
        if (!std::isnan(its) && (std::isnan(scale) || its > scale)) scale = its;
    }
    if (std::isnan(scale)) scale = 1.0;  // no screen said

    Layout laid;
    for (const Touched& piece : touched) {
        // Both edges come from the desk positions, so neighbouring pieces share them exactly.
        const std::int32_t left = nearest(double(piece.left - x) * scale);
        const std::int32_t top = nearest(double(piece.top - y) * scale);
        // Rectangle x 0, width 3000 over screens at 0 and 1920, each 1920 wide, scale 1.5. The
        // first piece lands at buffer x 0 with width 2880; the second starts at 2880 and is 1620
        // wide, ending at 4500.
        laid.pieces.push_back(Piece{
            BufferRect{clamped(piece.left - piece.screen->x), clamped(piece.top - piece.screen->y),
                       clamped(piece.right - piece.left), clamped(piece.bottom - piece.top)},
            BufferRect{left, top, clamped(std::int64_t(nearest(double(piece.right - x) * scale)) - left),
                       clamped(std::int64_t(nearest(double(piece.bottom - y) * scale)) - top)},
            piece.screen->id});
    }
    // The buffer spans the whole rectangle, including any part on no screen, which no piece
    // covers.
    laid.width = nearest(double(rectangle.width) * scale);
    laid.height = nearest(double(rectangle.height) * scale);
    return laid;
}

}  // namespace velmora::compositor::casting::region
