// The crop of a committed buffer for its window under each transform, scale, viewport and
// geometry, and the bounding box of a commit's damage.
#include "velmora/compositor/engine/surface_commit.hpp"

#include <gtest/gtest.h>

namespace velmora::compositor::surface_commit {
namespace {

// One crop case: the mapping, the buffer's width and height, an optional box, and the expected
// Sample, whose fifth number is the transform.
struct Case {
    const char* name;
    Mapping mapping;
    std::uint32_t width;
    std::uint32_t height;
    std::optional<std::pair<std::int32_t, std::int32_t>> box;
    Sample expected;
};

// A source rectangle also sets the surface size to the source's width and height, truncated to
// integers.
Mapping with(std::int32_t scale, std::uint8_t transform, std::optional<wayland::Rect> geometry = std::nullopt,
             std::optional<wayland::RectF> source = std::nullopt) {
    Mapping mapping;
    mapping.scale = scale;
    mapping.transform = transform;
    mapping.geometry = geometry;
    mapping.source = source;
    if (source) mapping.size = wayland::Size{std::int32_t(source->width), std::int32_t(source->height)};
    return mapping;
}

TEST(SurfaceCommit, TheWindowIsCutOutOfTheBufferUnderEachTransform) {
    // A 400x300 quarter of the surface, at its top left before the transform.
    const wayland::Rect quarter{0, 0, 400, 300};
    // Under transform 1 the 600x800 buffer holds the 400x300 quarter as a 300x400 region starting
    // at x 300. The whole buffer, and any geometry or source falling outside it, give all zeros. A
    // box smaller than the geometry cuts the crop to 100x100.
    const Case cases[] = {
        {"whole buffer", with(2, 0), 800, 600, std::nullopt, {0, 0, 0, 0, 0}},
        {"geometry at scale 2", with(2, 0, wayland::Rect{10, 10, 380, 280}), 800, 600, std::nullopt,
         {20, 20, 760, 560, 0}},
        {"90", with(1, 1, quarter), 600, 800, std::nullopt, {300, 0, 300, 400, 1}},
        {"180", with(1, 2, quarter), 800, 600, std::nullopt, {400, 300, 400, 300, 2}},
        {"270", with(1, 3, quarter), 600, 800, std::nullopt, {0, 400, 300, 400, 3}},
        {"flipped", with(1, 4, quarter), 800, 600, std::nullopt, {400, 0, 400, 300, 4}},
        {"flipped 90", with(1, 5, quarter), 600, 800, std::nullopt, {300, 400, 300, 400, 5}},
        {"flipped 180", with(1, 6, quarter), 800, 600, std::nullopt, {0, 300, 400, 300, 6}},
        {"flipped 270", with(1, 7, quarter), 600, 800, std::nullopt, {0, 0, 300, 400, 7}},
        {"geometry outside the surface", with(1, 0, wayland::Rect{900, 900, 10, 10}), 800, 600, std::nullopt,
         {0, 0, 0, 0, 0}},
        {"source past the buffer", with(1, 0, std::nullopt, wayland::RectF{700, 0, 200, 100}), 800, 600,
         std::nullopt, {0, 0, 0, 0, 0}},
        {"source inside the buffer", with(1, 0, std::nullopt, wayland::RectF{100, 50, 200, 100}), 800, 600,
         std::nullopt, {100, 50, 200, 100, 0}},
        {"box smaller than the geometry", with(1, 0, wayland::Rect{0, 0, 400, 300}), 400, 300,
         std::pair(100, 100), {0, 0, 100, 100, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(sampled(c.mapping, c.width, c.height, c.box), c.expected) << c.name;
}

// surface_size divides by the scale and swaps the sides for transform 1, but never goes below 1:
// 1x1 at scale 2 would be 0x0 and becomes 1x1.
TEST(SurfaceCommit, ASurfaceIsNeverSmallerThanOnePixel) {
    EXPECT_EQ(surface_size(with(2, 0), 1, 1), std::pair(1, 1));
    EXPECT_EQ(surface_size(with(1, 1), 600, 400), std::pair(400, 600));
    EXPECT_EQ(surface_size(with(2, 0), 800, 600), std::pair(400, 300));
}

// Surface damage is scaled into buffer pixels, so 5,5,10,10 at scale 2 covers 10 to 30. It is
// joined with buffer damage 0,0,4,4 to give 0,0,30,30; the zero-width rectangle adds nothing.
TEST(SurfaceCommit, DamageIsBoundedInBufferPixels) {
    wayland::SurfaceState state;
    state.buffer_scale = 2;
    state.damage = {{5, 5, 10, 10}};
    state.buffer_damage = {{0, 0, 4, 4}, {50, 50, 0, 9}};
    EXPECT_EQ(damage_rect(state), (BufferRect{0, 0, 30, 30}));

    wayland::SurfaceState empty;
    // Damage whose only rectangle has zero width gives no rectangle at all.
    empty.damage = {{1, 1, 0, 5}};
    EXPECT_EQ(damage_rect(empty), std::nullopt);

    wayland::SurfaceState negative;
    // Parts left of or above the buffer are cut off: -10 to 10 by -10 to 20 leaves 0,0,10,20.
    negative.buffer_damage = {{-10, -10, 20, 30}};
    EXPECT_EQ(damage_rect(negative), (BufferRect{0, 0, 10, 20}));
}

}  // namespace
}  // namespace velmora::compositor::surface_commit
