/*
 * Builds the cursor image from the text picture below, four bytes per pixel, row by row.
 */
#include "velmora/compositor/casting/arrow.hpp"

#include <string_view>

namespace velmora::compositor::casting::cursor {
namespace {

// B opaque black, W opaque white, . transparent; the hotspot is the top-left pixel.
constexpr std::string_view picture[] = {
    "B...........", "BB..........", "BWB.........", "BWWB........", "BWWWB.......",
    "BWWWWB......", "BWWWWWB.....", "BWWWWWWB....", "BWWWWWWWB...", "BWWWWWWWWB..",
    "BWWWWWWWWWB.", "BWWWWWWBBBBB", "BWWWBWWB....", "BWWB.BWWB...", "BWB..BWWB...",
    "BB....BWWB..", "B.....BWWB..", ".......BWB..", "........B...",
};

}  // namespace

Arrow arrow() {
    // 12 and 19 are the picture's column and row counts; the reserve holds four bytes for each
    // dot.
    Arrow made{{}, 12, 19, 0, 0};
    made.pixels.reserve(12 * 19 * 4);
    for (std::string_view row : picture) {
        for (char dot : row) {
            // B and . share shade 0 and differ only in alpha.
            const std::uint8_t shade = dot == 'W' ? 255 : 0;
            const std::uint8_t alpha = dot == '.' ? 0 : 255;
            made.pixels.insert(made.pixels.end(), {shade, shade, shade, alpha});
        }
    }
    return made;
}

}  // namespace velmora::compositor::casting::cursor
