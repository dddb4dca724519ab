// Frame pacing: intervals, the damage list's collapse, and when a composed frame leaves.
#include "velmora/compositor/casting/pacing.hpp"

#include <gtest/gtest.h>

namespace velmora::compositor::casting {
namespace {

using namespace std::chrono_literals;

// Each rate's interval is a second divided by the rate, cut toward zero: 1'000'000'000 / 7 is
// 142'857'142.86, so 142'857'142 ns is expected, and 60 gives 16'666'666.
TEST(CastPacing, IntervalIsOneSecondOverTheRate) {
    const std::pair<std::uint32_t, std::chrono::nanoseconds> cases[] = {
        {60, 16'666'666ns}, {30, 33'333'333ns}, {1, 1s}, {7, 142'857'142ns}};
    for (const auto& [rate, interval] : cases) EXPECT_EQ(Pacing(rate).interval(), interval) << rate;
}

TEST(CastPacing, MoreThanSixteenRectanglesCollapseIntoTheirBoundingBox) {
    Pacing pacing(60);
    std::vector<BufferRect> sixteen;
    // Rectangle i lies at (i × 10, i) and is 5 by 5, so the sixteenth spans x 150..155 and y
    // 15..20.
    for (int i = 0; i < 16; ++i) sixteen.push_back(BufferRect{i * 10, i, 5, 5});
    pacing.damaged(sixteen);
    EXPECT_EQ(pacing.damage().size(), 16u);
    pacing.damaged({BufferRect{-3, 100, 2, 2}});
    ASSERT_EQ(pacing.damage().size(), 1u);
    // The box runs from x -3 to 155 and from y 0 to 102, giving width 158 and height 102.
    EXPECT_EQ(pacing.damage()[0], (BufferRect{-3, 0, 158, 102}));
    // Later rectangles append to the box until the list overflows again.
    pacing.damaged({BufferRect{1, 1, 1, 1}});
    EXPECT_EQ(pacing.damage().size(), 2u);
}

// The true right edge, 2147483700, is past the i32 range and the true width is near 2^32, so the
// width is expected to stop at 2147483647 instead of wrapping.
TEST(CastPacing, BoundingBoxOfFarRectanglesSaturates) {
    EXPECT_EQ(bounding_box({BufferRect{-2147483647 - 1, 0, 1, 1}, BufferRect{2147483600, 0, 100, 1}}),
              (BufferRect{-2147483647 - 1, 0, 2147483647, 1}));
}

TEST(CastPacing, AHeldBufferLeavesAtOnceFirstThenOneIntervalAfterTheLast) {
    Pacing pacing(60);
    const Instant start{1s};
    EXPECT_TRUE(std::holds_alternative<Pacing::Idle>(pacing.due(start)));
    EXPECT_EQ(pacing.damaged({BufferRect{0, 0, 4, 4}}), std::nullopt);  // nothing lent yet
    pacing.lend(3);
    pacing.lend(4);
    // Once buffers are lent, damage, even an empty list, takes the first one lent, 3.
    EXPECT_EQ(pacing.damaged({}), std::optional<BufferId>(3));
    EXPECT_EQ(pacing.damaged({BufferRect{1, 1, 1, 1}}), std::optional<BufferId>(3));  // the same buffer again

    auto first = pacing.due(start);
    ASSERT_TRUE(std::holds_alternative<Pacing::Frame>(first));
    EXPECT_EQ(std::get<Pacing::Frame>(first).buffer, 3u);
    // There are two rectangles: the one given before any buffer was lent, which was kept, and the
    // later one; the empty list added none.
    EXPECT_EQ(std::get<Pacing::Frame>(first).damage.size(), 2u);
    EXPECT_TRUE(pacing.damage().empty());
    EXPECT_EQ(pacing.next(), std::nullopt);  // nothing held

    pacing.damaged({BufferRect{2, 2, 2, 2}});
    // The last frame left at start, so new damage 10 ms later waits until one interval after
    // start.
    const auto wait = pacing.due(start + 10ms);
    ASSERT_TRUE(std::holds_alternative<Pacing::Wait>(wait));
    EXPECT_EQ(std::get<Pacing::Wait>(wait).until, start + 16'666'666ns);
    EXPECT_EQ(pacing.next(), start + 16'666'666ns);
    const auto second = pacing.due(start + 16'666'666ns);
    ASSERT_TRUE(std::holds_alternative<Pacing::Frame>(second));
    EXPECT_EQ(std::get<Pacing::Frame>(second).buffer, 4u);
    EXPECT_EQ(pacing.last(), start + 16'666'666ns);
}

// Forgetting drops the free and held buffers; pending damage stays.
TEST(CastPacing, ForgettingBuffersKeepsTheDamage) {
    Pacing pacing(60);
    pacing.lend(0);
    pacing.lend(1);
    pacing.damaged({BufferRect{0, 0, 1, 1}});
    pacing.forget_buffers();
    EXPECT_TRUE(pacing.free().empty());
    EXPECT_EQ(pacing.held(), std::nullopt);
    EXPECT_EQ(pacing.damage().size(), 1u);
}

}  // namespace
}  // namespace velmora::compositor::casting
