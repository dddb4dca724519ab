/*
 * Turns a Wayland surface's committed state into buffer-space geometry. It builds the mapping of
 * viewport, window geometry, scale and transform, and from it derives the surface's logical size
 * and the crop of the buffer that the window shows. It also gives a buffer's usable size and the
 * union of its damage. Arithmetic runs in 64 bits and is clamped to 32-bit ranges. A crop that
 * covers the whole buffer is returned as a sample with no size.
 */
#include "velmora/compositor/engine/surface_commit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::compositor::surface_commit {

namespace {

constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t value) { return static_cast<std::int32_t>(std::clamp(value, low, high)); }

// Toward zero, saturating; not a number is 0.
std::int32_t to_int(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(low)) return std::int32_t(low);
    if (value >= double(high)) return std::int32_t(high);
    return static_cast<std::int32_t>(value);
}

// Halves away from zero, then as `to_int`.
std::int32_t nearest(double value) { return to_int(std::round(value)); }

// A scale of 0, 1 or below counts as 1.
std::int32_t effective_scale(std::int32_t scale) { return scale < 2 ? 1 : scale; }

// Odd wl_output transforms are the 90 and 270 degree turns, flipped or not.
bool quarter_turn(std::uint8_t transform) { return transform % 2 == 1; }

}  // namespace

Mapping Mapping::of(const wayland::SurfaceState& state) {
    Mapping mapping;
    mapping.source = state.viewport_source;
    // A destination sets the surface size. Without one, the source rectangle's size, truncated
    // toward zero, sets it.
    if (state.viewport_destination) {
        mapping.size = state.viewport_destination;
    } else if (state.viewport_source) {
        mapping.size = wayland::Size{to_int(state.viewport_source->width), to_int(state.viewport_source->height)};
    }
    mapping.geometry = state.window_geometry;
    mapping.scale = state.buffer_scale;
    // Only the low three bits are kept, so the transform is always between 0 and 7.
    mapping.transform = static_cast<std::uint8_t>(state.buffer_transform & 7);
    return mapping;
}

std::pair<std::int32_t, std::int32_t> surface_size(const Mapping& mapping, std::uint32_t buffer_width,
                                                   std::uint32_t buffer_height) {
    // A positive viewport size wins. Otherwise the buffer's sides are swapped for quarter turns
    // and divided by the scale, each at least 1: a 1920x1080 buffer with transform 1 at scale 2
    // gives 540x960.
    if (mapping.size && mapping.size->width > 0 && mapping.size->height > 0)
        return {mapping.size->width, mapping.size->height};
    const bool turned = quarter_turn(mapping.transform);
    const std::int64_t ow = turned ? buffer_height : buffer_width;
    const std::int64_t oh = turned ? buffer_width : buffer_height;
    const std::int64_t s = effective_scale(mapping.scale);
    return {saturate(std::max<std::int64_t>(ow / s, 1)), saturate(std::max<std::int64_t>(oh / s, 1))};
}

Sample sampled(const Mapping& mapping, std::uint32_t buffer_width, std::uint32_t buffer_height,
               std::optional<std::pair<std::int32_t, std::int32_t>> box) {
    const bool turned = quarter_turn(mapping.transform);
    const std::int64_t ow = turned ? buffer_height : buffer_width;
    const std::int64_t oh = turned ? buffer_width : buffer_height;
    // s is a double so that the viewport source, given in surface units, can be scaled to buffer
    // pixels.
    const double s = effective_scale(mapping.scale);
    std::int64_t sw = 0;
    std::int64_t sh = 0;
    if (mapping.size && mapping.size->width > 0 && mapping.size->height > 0) {
        sw = mapping.size->width;
        sh = mapping.size->height;
    } else {
        sw = std::max<std::int64_t>(ow / std::int64_t(s), 1);
        sh = std::max<std::int64_t>(oh / std::int64_t(s), 1);
    }

    double sx = 0;
    double sy = 0;
    double sw_px = double(ow);
    double sh_px = double(oh);
    if (mapping.source) {
        const double x = mapping.source->x * s;
        const double y = mapping.source->y * s;
        const double w = mapping.source->width * s;
        const double h = mapping.source->height * s;
        // A source that does not fit inside the oriented buffer is ignored, and the whole buffer
        // is sampled.
        if (x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= double(ow) && y + h <= double(oh)) {
            sx = x;
            sy = y;
            sw_px = w;
            sh_px = h;
        }
    }

    // Without window geometry, the window is the whole surface. A box from the answer caps its
    // width and height.
    wayland::Rect window = mapping.geometry.value_or(wayland::Rect{0, 0, saturate(sw), saturate(sh)});
    if (box) {
        window.width = std::min(window.width, box->first);
        window.height = std::min(window.height, box->second);
    }
    std::int64_t left = std::max<std::int64_t>(window.x, 0);
    std::int64_t top = std::max<std::int64_t>(window.y, 0);
    std::int64_t right = std::min<std::int64_t>(sw, saturate(std::int64_t(window.x) + window.width));
    std::int64_t bottom = std::min<std::int64_t>(sh, saturate(std::int64_t(window.y) + window.height));
    // A window that is empty or lies outside the surface falls back to the whole surface.
    if (left >= right || top >= bottom) {
        left = 0;
        top = 0;
        right = sw;
        bottom = sh;
    }

    // Surface edges scale to oriented buffer pixels. A 1600x1200 buffer at scale 2 makes an
    // 800x600 surface; with geometry 10,20 780x560 this gives L 20, T 40, R 1580 and B 1160.
    const std::int64_t L = nearest(sx + double(left) * sw_px / double(sw));
    const std::int64_t T = nearest(double(top) * sh_px / double(sh) + sy);
    const std::int64_t R = nearest(double(right) * sw_px / double(sw) + sx);
    const std::int64_t B = nearest(double(bottom) * sh_px / double(sh) + sy);
    const std::uint8_t transform = mapping.transform;
    // A crop equal to the whole buffer, or one with zero extent, becomes a sample with only the
    // transform, meaning no crop.
    if ((L == 0 && T == 0 && R == ow && B == oh) || (L == 0 && T == 0 && R == 0 && B == 0))
        return Sample{.transform = transform};

    // Back from the oriented buffer into the buffer's own pixels: two corners, then the
    // smaller corner first.
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Each case maps the oriented corners back into buffer pixels. Under transform 0, the example
    // above gives x 20, y 40, width 1560 and height 1120.
    switch (transform) {
        case 0: x0 = L, y0 = T, x1 = R, y1 = B; break;
        case 1: x0 = oh - B, y0 = L, x1 = oh - T, y1 = R; break;
        case 2: x0 = ow - R, y0 = oh - B, x1 = ow - L, y1 = oh - T; break;
        case 3: x0 = T, y0 = ow - R, x1 = B, y1 = ow - L; break;
        case 4: x0 = ow - R, y0 = T, x1 = ow - L, y1 = B; break;
        case 5: x0 = oh - B, y0 = ow - R, x1 = oh - T, y1 = ow - L; break;
        case 6: x0 = L, y0 = oh - B, x1 = R, y1 = oh - T; break;
        default: x0 = T, y0 = L, x1 = B, y1 = R; break;
    }
    const auto to_u32 = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
    };
    return Sample{to_u32(std::min(x0, x1)), to_u32(std::min(y0, y1)), to_u32(std::abs(x1 - x0)),
                  to_u32(std::abs(y1 - y0)), transform};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> usable_size(const wayland::Buffer* buffer) {
    // Only shared-memory and dmabuf buffers have a usable size. A negative side becomes 0.
    if (buffer == nullptr || (buffer->as_shm() == nullptr && buffer->as_dmabuf() == nullptr)) return std::nullopt;
    const wayland::Size size = buffer->size();
    return std::pair(std::uint32_t(std::max(size.width, 0)), std::uint32_t(std::max(size.height, 0)));
}

// Merges surface damage, multiplied by the buffer scale, with buffer damage into one bounding
// rect. Empty or negative rects are skipped, and a negative origin is moved to 0 by shortening the
// rect. At scale 2, surface damage 0,0 10x10 and buffer damage 30,30 5x5 give 0,0 35x35.
std::optional<BufferRect> damage_rect(const wayland::SurfaceState& state) {
    const std::int64_t scale = effective_scale(state.buffer_scale);
    std::optional<std::array<std::int64_t, 4>> bounds;  // left, top, right, bottom
    const auto add = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        if (w <= 0 || h <= 0) return;
        const std::int64_t r = saturate(x + w);
        const std::int64_t b = saturate(y + h);
        if (!bounds) {
            bounds = std::array<std::int64_t, 4>{x, y, r, b};
            return;
        }
        auto& [l0, t0, r0, b0] = *bounds;
        l0 = std::min(l0, x);
        t0 = std::min(t0, y);
        r0 = std::max(r0, r);
        b0 = std::max(b0, b);
    };
    for (const auto& d : state.damage)
        add(saturate(d.x * scale), saturate(d.y * scale), saturate(d.width * scale), saturate(d.height * scale));
    for (const auto& d : state.buffer_damage) add(d.x, d.y, d.width, d.height);
    if (!bounds) return std::nullopt;
    const auto [l, t, r, b] = *bounds;
    const std::int64_t x = std::max<std::int64_t>(l, 0);
    const std::int64_t y = std::max<std::int64_t>(t, 0);
    return BufferRect{std::int32_t(x), std::int32_t(y), std::int32_t(std::max<std::int64_t>(r - x, 0)),
                      std::int32_t(std::max<std::int64_t>(b - y, 0))};
}

}  // namespace velmora::compositor::surface_commit
