#pragma once
// A rectangle of the desk laid over the monitors that show it: which part of each monitor goes
// where in a cast's frame, at the sharpest scale among them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/compositor/loop/buffer_rect.hpp"

namespace velmora::compositor::casting::region {

// One castable monitor as laid out on the desk (logical units).
struct Screen {
    std::string name;
    std::int64_t id = 0;  // the engine's display id, the key of its capture
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;  // device pixels per logical unit
};

// The part of the rectangle one screen shows: `source` in the screen's own logical coordinates,
// `destination` in frame pixels.
struct Piece {
    BufferRect source;
    BufferRect destination;
    std::int64_t screen = 0;
    bool operator==(const Piece&) const = default;
};

struct Layout {
    std::vector<Piece> pieces;  // in the screens' order
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The nearest integer, halves away from zero, saturated to i32; NaN is 0.
std::int32_t nearest(double value);
// The same into 0 … u32 maximum.
std::uint32_t nearest_unsigned(double value);
// A 64-bit sum clamped to the i32 range.
std::int32_t clamped(std::int64_t value);

// None when the rectangle touches no screen.
std::optional<Layout> layout(const BufferRect& rectangle, std::span<const Screen> screens);

}  // namespace velmora::compositor::casting::region
