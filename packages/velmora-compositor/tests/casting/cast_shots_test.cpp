// Shots of a window's frame for the casts that follow it: the rows copied out of a client's
// pool only where its numbers hold, and the part of the frame offered as changed.
#include "velmora/compositor/casting/cast_shots.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "velmora/compositor/engine/engine_buffers.hpp"

namespace velmora::compositor::casting {
namespace {

TEST(CastShots, RowsAreCopiedPackedFromInsideThePoolOnly) {
    std::vector<std::uint8_t> pool(64 + 3 * 40);
    std::iota(pool.begin(), pool.end(), 0);
    // Three rows of eight bytes with a stride of 40, from offset 64.
    const auto copy = copy_rows(ShmLayout{2, 3, 40, 64, 0}, pool);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->stride, 8u);
    EXPECT_TRUE(copy->has_alpha);
    ASSERT_EQ(copy->bytes.size(), 24u);
    EXPECT_EQ(copy->bytes[0], 64);
    EXPECT_EQ(copy->bytes[8], 104) << "the second row starts one stride on";
    EXPECT_EQ(copy->bytes[23], std::uint8_t(64 + 80 + 7));

    struct Case {
        const char* what;
        ShmLayout layout;
    };
    const Case refused[] = {
        {"a stride shorter than a row", ShmLayout{4, 3, 8, 0, 1}},
        {"rows past the end of the pool", ShmLayout{2, 5, 40, 64, 1}},
        {"a last row that ends past the pool", ShmLayout{10, 3, 40, 64 + 8, 1}},
        {"a negative offset", ShmLayout{2, 3, 40, -8, 1}},
        {"a negative stride", ShmLayout{2, 3, -40, 160, 1}},
    };
    for (const Case& c : refused) EXPECT_FALSE(copy_rows(c.layout, pool)) << c.what;
    const auto empty = copy_rows(ShmLayout{0, 3, 0, 0, 1}, pool);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
    EXPECT_FALSE(empty->has_alpha);
}

TEST(CastShots, TheChangedPartIsTheDamageInsideTheFrameOrAllOfATurnedOne) {
    const BufferRect frame{10, 20, 100, 50};
    EXPECT_EQ(offered_damage(frame, 1, 0, 0, std::nullopt), (BufferRect{0, 0, 50, 100})) << "turned: all, sideways";
    EXPECT_EQ(offered_damage(frame, 2, 0, 0, std::nullopt), (BufferRect{0, 0, 100, 50}));
    EXPECT_EQ(offered_damage(frame, 0, 0, 0, std::nullopt), std::nullopt) << "no damage";
    // Damage (0, 0)–(30, 40) raised to the frame's origin, then moved to it.
    EXPECT_EQ(offered_damage(frame, 0, 10, 20, std::pair(30, 40)), (BufferRect{0, 0, 20, 20}));
    EXPECT_EQ(offered_damage(frame, 0, 100, 60, std::pair(500, 500)), (BufferRect{90, 40, 10, 10}));
    EXPECT_EQ(offered_damage(frame, 0, 200, 20, std::pair(300, 40)), std::nullopt) << "wholly outside the crop";
}

}  // namespace
}  // namespace velmora::compositor::casting
