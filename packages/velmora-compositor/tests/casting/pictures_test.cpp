// The pieces of a cast's picture: a desk rectangle over the monitors, the sampled and turned
// pixel copy, and the arrow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "velmora/compositor/casting/arrow.hpp"
#include "velmora/compositor/casting/region.hpp"
#include "velmora/compositor/casting/shm_copy.hpp"

namespace velmora::compositor::casting {
namespace {

// Halves round away from zero, values past the i32 range stop at its ends, and NaN gives 0.
TEST(CastRegion, NearestRoundsHalvesAwayAndSaturates) {
    EXPECT_EQ(region::nearest(2.5), 3);
    EXPECT_EQ(region::nearest(-2.5), -3);
    EXPECT_EQ(region::nearest(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(region::nearest(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(region::nearest(std::nan("")), 0);
}

TEST(CastRegion, ARectangleAcrossTwoScalesTakesTheSharperAndLeavesNoSeam) {
    // Each screen has a label, an id, a position, a size and a scale. The rectangle crosses from
    // the left screen at scale 1 into the right one at scale 2.
    const region::Screen screens[] = {{"left", 7, 0, 0, 1920, 1080, 1.0}, {"right", 9, 1920, 0, 1280, 800, 2.0}};
    const auto laid = region::layout({1800, 100, 201, 50}, screens);
    ASSERT_TRUE(laid);
    // The picture takes the sharper scale, 2, for the whole rectangle: 201 × 2 = 402 wide and 50 ×
    // 2 = 100 tall.
    EXPECT_EQ(laid->width, 402);
    EXPECT_EQ(laid->height, 100);
    ASSERT_EQ(laid->pieces.size(), 2u);
    // Each piece is a source, a destination and a screen id. On the left screen, x 1800..1920 is
    // 120 wide and is drawn 240 × 100 from the picture's left.
    EXPECT_EQ(laid->pieces[0], (region::Piece{{1800, 100, 120, 50}, {0, 0, 240, 100}, 7}));
    // The right piece's source is in that screen's own coordinates, so 1920..2001 becomes 0..81,
    // and its 162 columns start where the left piece's 240 end.
    EXPECT_EQ(laid->pieces[1], (region::Piece{{0, 100, 81, 50}, {240, 0, 162, 100}, 9}));

    // Fractional scales round each edge once, so the pieces still meet exactly.
    const region::Screen odd[] = {{"a", 1, 0, 0, 333, 100, 1.5}, {"b", 2, 333, 0, 333, 100, 1.25}};
    // The rectangle reaches from x 1 across the 333 boundary into the second screen.
    const auto joined = region::layout({1, 0, 600, 10}, odd);
    ASSERT_TRUE(joined);
    const auto& [first, second] = std::pair(joined->pieces[0].destination, joined->pieces[1].destination);
    EXPECT_EQ(first.x + first.width, second.x);
    EXPECT_EQ(second.x + second.width, joined->width);
}

TEST(CastRegion, NothingWhenNoScreenIsTouched) {
    const region::Screen screens[] = {{"only", 1, 0, 0, 100, 100, 1.0}};
    // x 100 is one past the screen's last column.
    EXPECT_FALSE(region::layout({100, 0, 10, 10}, screens)) << "edges touch, no pixel is shared";
    EXPECT_FALSE(region::layout({0, 0, 10, 10}, {}));
    // A client's x + width past the i32 range is clipped, not wrapped.
    const auto far = region::layout({90, 90, std::numeric_limits<std::int32_t>::max(), 5}, screens);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->pieces[0].source, (BufferRect{90, 90, 10, 5}));
}

// A 3×2 source whose pixels are numbered 0..5 in their first byte.
struct Numbered {
    // Four bytes per pixel, 24 in all; only each pixel's first byte is set.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3 * 2 * 4, 0);
    Numbered() {
        for (std::uint8_t n = 0; n < 6; ++n) bytes[n * 4] = n;
    }
};

// Reads byte 0 of every four-byte pixel, the number Numbered put there.
std::vector<int> first_bytes(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> seen;
    for (std::size_t i = 0; i < bytes.size(); i += 4) seen.push_back(bytes[i]);
    return seen;
}

// The arguments are the source image (bytes, stride, whether it has alpha), the source rectangle,
// the target image, the target rectangle and a transform 0..7; odd transforms swap width and
// height. For transform 1 the 2 × 3 target reads source column 2 downward, then column 1, then
// column 0: 2 5 / 1 4 / 0 3.
TEST(CastShmCopy, EachTransformPicksTheRightSourcePixel) {
    // Source (3 wide, 2 tall):  0 1 2 / 3 4 5, read row by row into a target of the turned size.
    struct Case {
        std::uint8_t transform;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4, 5}}, {1, {2, 5, 1, 4, 0, 3}}, {2, {5, 4, 3, 2, 1, 0}}, {3, {3, 0, 4, 1, 5, 2}},
        {4, {2, 1, 0, 5, 4, 3}}, {5, {5, 2, 4, 1, 3, 0}}, {6, {3, 4, 5, 0, 1, 2}}, {7, {0, 3, 1, 4, 2, 5}},
    };
    Numbered source;
    for (const Case& c : cases) {
        const bool turned = c.transform % 2 == 1;
        const std::int32_t tw = turned ? 2 : 3, th = turned ? 3 : 2;
        // 0xee marks bytes the copy never wrote.
        std::vector<std::uint8_t> target(std::size_t(tw * th * 4), 0xee);
        ASSERT_TRUE(shm_copy::copy({source.bytes, 12, true}, {0, 0, 3, 2}, {target, std::uint32_t(tw * 4), true},
                                   {0, 0, tw, th}, c.transform));
        EXPECT_EQ(first_bytes(target), c.expected) << "transform " << int(c.transform);
    }
}

TEST(CastShmCopy, LargeTurnedCopiesMatchEveryPixelAcrossTheirTiles) {
    // Sizes that leave part-filled tiles at both edges; an alpha-less source into an opaque target.
    constexpr std::int32_t w = 75, h = 41;
    std::vector<std::uint8_t> source(std::size_t(w * h * 4));
    for (std::size_t p = 0; p < source.size() / 4; ++p) {
        // Bytes 0 and 1 hold the pixel's index, unique for all 3075 pixels, and byte 2 holds a
        // constant 7. Byte 3 is left 0 because the source is read as alpha-less.
        source[p * 4] = std::uint8_t(p), source[p * 4 + 1] = std::uint8_t(p >> 8), source[p * 4 + 2] = 7;
    }
    for (std::uint8_t transform = 0; transform < 8; ++transform) {
        const bool turned = transform % 2 == 1;
        const std::int32_t tw = turned ? h : w, th = turned ? w : h;
        std::vector<std::uint8_t> target(std::size_t(tw * th * 4), 0xee);
        ASSERT_TRUE(shm_copy::copy({source, std::uint32_t(w * 4), false}, {0, 0, w, h},
                                   {target, std::uint32_t(tw * 4), true}, {0, 0, tw, th}, transform));
        int wrong = 0;
        for (std::int32_t v = 0; v < th; ++v) {
            for (std::int32_t u = 0; u < tw; ++u) {
                // (column, row) of the source, as each transform reads it.
                const std::pair<std::int32_t, std::int32_t> at[] = {
                    {u, v}, {th - v - 1, u}, {tw - u - 1, th - v - 1}, {v, tw - u - 1},
                    {tw - u - 1, v}, {th - v - 1, tw - u - 1}, {u, th - v - 1}, {v, u}};
                // The table maps target (u, v) to source (column, row). Transform 1 reads column
                // th - v - 1 of row u, and transform 2, the half turn, reads (tw - u - 1, th - v -
                // 1).
                const auto [column, row] = at[transform];
                const std::size_t from = std::size_t(row * w + column) * 4, into = std::size_t(v * tw + u) * 4;
                // The target has alpha and the source none, so byte 3 must be 255.
                const bool same = target[into] == source[from] && target[into + 1] == source[from + 1] &&
                                  target[into + 2] == 7 && target[into + 3] == 255;
                wrong += same ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << "transform " << int(transform);
    }
}

TEST(CastShmCopy, UnscaledCopiesOfOddRectanglesInPaddedImagesMatchEveryPixel) {
    // Sizes below, at and past the blocks and tiles the copy works in, placed off the images'
    // corners in rows wider than the rectangles; the padding must stay as it was.
    struct Case {
        std::int32_t width, height;
        bool source_alpha;
    };
    const Case cases[] = {{1, 1, false}, {7, 9, true}, {8, 8, false}, {9, 17, false}, {17, 130, true},
                          {130, 23, false}, {67, 71, true}};
    constexpr std::int32_t from_x = 3, from_y = 2, to_x = 1, to_y = 5, padding = 5;
    for (const Case& c : cases) {
        // Each row is padded 5 pixels past the rectangle: for 7 × 9 the stride is (3 + 7 + 5) × 4
        // = 60 bytes, and one spare row follows.
        const std::int32_t source_stride = (from_x + c.width + padding) * 4;
        std::vector<std::uint8_t> source(std::size_t(source_stride * (from_y + c.height + 1)));
        // Bytes vary with their position, so a pixel taken from the wrong place shows as a
        // mismatch.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t(i * 7 + i / 251);
        for (std::uint8_t transform = 0; transform < 8; ++transform) {
            const bool turned = transform % 2 == 1;
            const std::int32_t tw = turned ? c.height : c.width, th = turned ? c.width : c.height;
            const std::int32_t target_stride = (to_x + tw + padding) * 4;
            // The target gets two spare rows and its own padding, all preset to 0xee.
            std::vector<std::uint8_t> target(std::size_t(target_stride * (to_y + th + 2)), 0xee);
            ASSERT_TRUE(shm_copy::copy({source, std::uint32_t(source_stride), c.source_alpha},
                                       {from_x, from_y, c.width, c.height},
                                       {target, std::uint32_t(target_stride), true}, {to_x, to_y, tw, th}, transform));
            int wrong = 0;
            for (std::int32_t y = 0; y < to_y + th + 2; ++y) {
                for (std::int32_t x = 0; x < target_stride / 4; ++x) {
                    const std::size_t into = std::size_t(y * target_stride + x * 4);
                    const std::int32_t u = x - to_x, v = y - to_y;
                    // Outside the destination rectangle, only bytes 0 and 3 are checked to still
                    // be 0xee.
                    if (u < 0 || v < 0 || u >= tw || v >= th) {
                        wrong += target[into] != 0xee || target[into + 3] != 0xee;
                        continue;
                    }
                    const std::pair<std::int32_t, std::int32_t> at[] = {
                        {u, v}, {th - v - 1, u}, {tw - u - 1, th - v - 1}, {v, tw - u - 1},
                        {tw - u - 1, v}, {th - v - 1, tw - u - 1}, {u, th - v - 1}, {v, u}};
                    const auto [column, row] = at[transform];
                    const std::size_t from = std::size_t((from_y + row) * source_stride + (from_x + column) * 4);
                    // With source alpha the fourth byte is copied; without it, the opaque target
                    // expects 255.
                    const std::uint8_t alpha = c.source_alpha ? source[from + 3] : 255;
                    wrong += target[into] != source[from] || target[into + 1] != source[from + 1] ||
                             target[into + 2] != source[from + 2] || target[into + 3] != alpha;
                }
            }
            EXPECT_EQ(wrong, 0) << c.width << "x" << c.height << " transform " << int(transform);
        }
    }
}

TEST(CastShmCopy, RowsAreSampledAndAlphaFilledOnlyWhereTheSourceHasNone) {
    Numbered source;
    // Twice as tall: each source row twice; the target's spare column stays untouched.
    std::vector<std::uint8_t> target(4 * 4 * 4, 0xee);
    // A 3 × 4 target is filled from a 3 × 2 source, with stride 16 so each row holds four pixels.
    // Target rows 0 and 1 read source row 0, and rows 2 and 3 read row 1.
    ASSERT_TRUE(shm_copy::copy({source.bytes, 12, false}, {0, 0, 3, 2}, {target, 16, true}, {0, 0, 3, 4}, 0));
    EXPECT_EQ(first_bytes(target), (std::vector<int>{0, 1, 2, 0xee, 0, 1, 2, 0xee, 3, 4, 5, 0xee, 3, 4, 5, 0xee}));
    EXPECT_EQ(target[3], 255) << "an opaque target of an alpha-less source";
    EXPECT_EQ(target[15], 0xee);

    std::vector<std::uint8_t> bgrx(3 * 2 * 4, 0xee);
    // Here the target is alpha-less too, so Numbered's zero fourth byte stays instead of becoming
    // 255.
    ASSERT_TRUE(shm_copy::copy({source.bytes, 12, false}, {0, 0, 3, 2}, {bgrx, 12, false}, {0, 0, 3, 2}, 0));
    EXPECT_EQ(bgrx[3], 0) << "the fourth bytes are copied as they are";

    // Halving the width samples every other column.
    std::vector<std::uint8_t> narrow(2 * 2 * 4, 0);
    ASSERT_TRUE(shm_copy::copy({source.bytes, 12, true}, {0, 0, 3, 2}, {narrow, 8, true}, {0, 0, 2, 2}, 0));
    // The two target columns take source columns 0 and 1 in each row.
    EXPECT_EQ(first_bytes(narrow), (std::vector<int>{0, 1, 3, 4}));
}

// Each failing case returns false and leaves every target byte as it was.
TEST(CastShmCopy, ARectangleOutsideItsImageWritesNothing) {
    Numbered source;
    std::vector<std::uint8_t> target(3 * 2 * 4, 0xee);
    const std::vector<std::uint8_t> untouched = target;
    struct Case {
        const char* what;
        BufferRect from, to;
        std::uint32_t target_stride;
        std::uint8_t transform;
    };
    // A stride of 12 holds 3 pixels, so a 3-wide target at x 1 overruns it. A 2-tall target at y 1
    // needs 3 rows, but 24 bytes hold only 2. A transform of 8 is past the range 0..7.
    const Case cases[] = {
        {"source past the right edge", {1, 0, 3, 2}, {0, 0, 3, 2}, 12, 0},
        {"source past the bottom", {0, 1, 3, 2}, {0, 0, 3, 2}, 12, 1},
        {"negative source origin", {-1, 0, 3, 2}, {0, 0, 3, 2}, 12, 0},
        {"target past its stride", {0, 0, 3, 2}, {1, 0, 3, 2}, 12, 0},
        {"target past its end", {0, 0, 3, 2}, {0, 1, 3, 2}, 12, 0},
        {"an empty source to fill", {0, 0, 0, 2}, {0, 0, 3, 2}, 12, 2},
        {"no such transform", {0, 0, 3, 2}, {0, 0, 3, 2}, 12, 8},
        {"a huge target rectangle", {0, 0, 3, 2}, {0, 0, std::numeric_limits<std::int32_t>::max(), 2}, 12, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(shm_copy::copy({source.bytes, 12, true}, c.from, {target, c.target_stride, true}, c.to, c.transform))
            << c.what;
        EXPECT_EQ(target, untouched) << c.what;
    }
    // A target rectangle of height 0 returns true even with a source rectangle wholly outside the
    // 3 × 2 image.
    EXPECT_TRUE(shm_copy::copy({source.bytes, 12, true}, {5, 5, 9, 9}, {target, 12, true}, {0, 0, 3, 0}, 0))
        << "no rows to fill is nothing to do";
}

TEST(CastArrow, IsTheTwelveByNineteenPicture) {
    const cursor::Arrow arrow = cursor::arrow();
    // 12 × 19 pixels × 4 bytes = 912.
    ASSERT_EQ(arrow.pixels.size(), 912u);
    EXPECT_EQ(arrow.width, 12);
    EXPECT_EQ(arrow.height, 19);
    // Pixel (x, y) starts at byte (y × 12 + x) × 4.
    auto at = [&](int x, int y) { return &arrow.pixels[std::size_t(y * 12 + x) * 4]; };
    EXPECT_EQ(std::vector<std::uint8_t>(at(0, 0), at(0, 0) + 4), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(at(1, 2), at(1, 2) + 4), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(at(11, 18), at(11, 18) + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(at(8, 18)[3], 255) << "the tip of the tail";
    int opaque = 0;
    // Counts pixels whose alpha, byte 3, is 255.
    for (std::size_t i = 3; i < arrow.pixels.size(); i += 4) opaque += arrow.pixels[i] == 255;
    EXPECT_EQ(opaque, 116);
}

}  // namespace
}  // namespace velmora::compositor::casting
