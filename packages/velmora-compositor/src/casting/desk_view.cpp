/*
 * Builds the layer list and pointer position for casting a region that may span several screens.
 * Each piece's source rectangle, given in the screen's logical units, is scaled into the pixels of
 * that screen's latest kept capture frame, and each piece becomes one layer in the order given.
 * The pointer is kept only when it falls inside the cast rectangle, and its position is scaled to
 * the output width.
 */
#include "velmora/compositor/casting/desk_view.hpp"

#include <algorithm>

namespace velmora::compositor::casting {

std::optional<View> desk_view(std::span<const region::Piece> pieces, std::uint32_t width, std::uint32_t height,
                              const BufferRect& rect, const Captures& captures,
                              std::span<const region::Screen> screens, std::optional<std::pair<double, double>> at) {
    using region::clamped;
    using region::nearest;
    View view{.pointer = std::nullopt, .layers = {}, .width = width, .height = height};
    for (const region::Piece& piece : pieces) {
        const captures::Running* running = captures.find(piece.screen);
        // A piece with no running capture or no kept frame yet fails the whole view, so the result
        // never holds only some of the pieces.
        if (!running || !running->kept.frame) return std::nullopt;
        const auto screen = std::find_if(screens.begin(), screens.end(),
                                         [&](const region::Screen& s) { return s.id == piece.screen; });
        if (screen == screens.end()) return std::nullopt;
        const captures::Frame& frame = *running->kept.frame;
        const BufferRect& f = frame.content;
        // The capture may be sharper or blurrier than the screen's logical size.
        const double kx = double(f.width) / screen->width, ky = double(f.height) / screen->height;
        const BufferRect& s = piece.source;
        // The edges are rounded, not the size, so pieces that touch in logical units still touch
        // in capture pixels. With kx = 2, s.x = 10 and s.width = 5, the left edge is 20, the right
        // edge is 30 and the width is 10.
        const std::int64_t left = nearest(s.x * kx), top = nearest(s.y * ky);
        view.layers.push_back(gpu::Layer{
            .content = frame.image,
            .source = {clamped(f.x + left), clamped(f.y + top),
                       clamped(nearest((std::int64_t(s.x) + s.width) * kx) - left),
                       clamped(nearest((std::int64_t(s.y) + s.height) * ky) - top)},
            .destination = piece.destination,
            .transform = 0});
    }
    if (at) {
        // The pointer arrives in the same space as rect, so subtracting rect's origin gives its
        // position inside the cast rectangle.
        const double px = at->first - rect.x, py = at->second - rect.y;
        if (px >= 0 && px < rect.width && py >= 0 && py < rect.height) {
            // Both axes are scaled by the ratio of output width to rect width. With rect.width 960
            // and width 1920, a pointer at (100, 50) inside the rectangle becomes (200, 100).
            const double factor = double(width) / rect.width;
            view.pointer = std::pair(px * factor, py * factor);
        }
    }
    return view;
}

}  // namespace velmora::compositor::casting
