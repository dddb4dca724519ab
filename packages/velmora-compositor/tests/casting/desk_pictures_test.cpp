// The arrow drawn into shared-memory cast frames: premultiplied over, clipped to the frame.
#include "velmora/compositor/casting/desk_pictures.hpp"

#include <gtest/gtest.h>

namespace velmora::compositor::casting {
namespace {

// A 2x2 arrow: opaque red, half-transparent premultiplied green, clear, opaque white.
cursor::Arrow little_arrow() {
    return cursor::Arrow{{0, 0, 255, 255, 0, 128, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255}, 2, 2, 0, 0};
}

TEST(CastArrow, IsBlendedOverThePixelsItCovers) {
    std::vector<std::uint8_t> pixels(3 * 3 * 4, 100);
    blend_arrow(little_arrow(), 1, 1, pixels, 3, 3);
    auto at = [&](int x, int y) {
        const std::size_t i = std::size_t((y * 3 + x) * 4);
        return std::vector<std::uint8_t>(pixels.begin() + std::ptrdiff_t(i), pixels.begin() + std::ptrdiff_t(i + 4));
    };
    EXPECT_EQ(at(0, 0), (std::vector<std::uint8_t>{100, 100, 100, 100}));
    EXPECT_EQ(at(1, 1), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    // 100 × (255 − 128) / 255 rounds down to 49.
    EXPECT_EQ(at(2, 1), (std::vector<std::uint8_t>{49, 177, 49, 177}));
    EXPECT_EQ(at(1, 2), (std::vector<std::uint8_t>{100, 100, 100, 100}));
    EXPECT_EQ(at(2, 2), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST(CastArrow, WhatFallsOutsideTheFrameIsLeftOut) {
    for (const auto& [x, y] : {std::pair<std::int64_t, std::int64_t>{-1, -1}, {2, 2}, {-5, 0}, {0, 1 << 30}}) {
        std::vector<std::uint8_t> pixels(3 * 3 * 4, 7);
        std::vector<std::uint8_t> guarded = pixels;
        guarded.resize(pixels.size() + 16, 9);
        blend_arrow(little_arrow(), x, y, std::span(guarded).first(pixels.size()), 3, 3);
        EXPECT_TRUE(std::all_of(guarded.end() - 16, guarded.end(), [](std::uint8_t b) { return b == 9; }));
    }
    std::vector<std::uint8_t> corner(3 * 3 * 4, 7);
    blend_arrow(little_arrow(), -1, -1, corner, 3, 3);
    EXPECT_EQ(corner[0], 255);  // only the arrow's white pixel lands, at (0, 0)
    EXPECT_EQ(corner[4], 7);
}

}  // namespace
}  // namespace velmora::compositor::casting
