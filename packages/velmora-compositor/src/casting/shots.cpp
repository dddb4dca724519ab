/*
 * Turns layers into a screenshot image and works out the rectangles a desktop shot reports for its
 * monitors and for a part of one monitor. compose paints into a zeroed BGRA buffer of four bytes
 * per pixel. monitors maps each screen's overlap with the shot area into the image's scaled pixel
 * space. monitor_part and monitor_shot_size resolve a named monitor and an optional sub-rectangle
 * of it to a desktop rectangle, and then to the pixel size its layout gives.
 */
#include "velmora/compositor/casting/shots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/compositor/casting/paint.hpp"

namespace velmora::compositor::casting::shots {
using region::clamped;

// A zero width or height returns an empty pixel buffer with the sizes kept. Otherwise the buffer
// starts all zero, so layers that paint nothing leave it blank. Paint errors are passed on as the
// result's error.
Result<host::screenshot::Shot, gpu::FillError> compose(std::uint32_t width, std::uint32_t height,
                                                       std::span<const gpu::Layer> layers, Renderer* renderer) {
    host::screenshot::Shot shot{.pixels = {}, .width = width, .height = height};
    if (width == 0 || height == 0) return shot;
    // Computed in 64 bits so width * 4 cannot wrap; for example, a width of 1920 gives a 7680-byte
    // row.
    const std::uint64_t row = std::uint64_t(width) * 4;
    shot.pixels.assign(std::size_t(row * height), '\0');
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(shot.pixels.data()), shot.pixels.size());
    // A stride past the u32 range cannot be described; such an image stays blank.
    if (row > std::numeric_limits<std::uint32_t>::max()) return shot;
    if (auto painted = paint::paint(layers, bytes, std::uint32_t(row), negotiation::Pixel::Bgra, renderer); !painted)
        return fail(std::move(painted).error());
    return shot;
}

std::vector<protocol::ShotArea> monitors(std::span<const region::Screen> screens, const BufferRect& area,
                                         double scale, const std::map<std::string, std::string>& descriptions) {
    std::vector<protocol::ShotArea> areas;
    for (const region::Screen& screen : screens) {
        const std::int64_t left = std::max(screen.x, area.x), top = std::max(screen.y, area.y);
        const std::int64_t right = std::min(std::int64_t(area.x) + area.width, std::int64_t(screen.x) + screen.width);
        const std::int64_t bottom =
            std::min(std::int64_t(area.y) + area.height, std::int64_t(screen.y) + screen.height);
        // Screens that do not overlap the area, or only touch its edge, are left out of the list.
        if (right <= left || bottom <= top) continue;
        // Both edges are scaled and rounded, and the size is their difference, so neighbouring
        // monitors meet without a gap. Example: screen x 1920 width 1920, area x 1000 width 2000
        // and scale 0.5 give left 1920 and right 3000, so x 460, x2 1000 and width 540.
        const std::uint32_t x = region::nearest_unsigned(double(left - area.x) * scale);
        const std::uint32_t y = region::nearest_unsigned(double(top - area.y) * scale);
        const std::uint32_t x2 = region::nearest_unsigned(double(right - area.x) * scale);
        const std::uint32_t y2 = region::nearest_unsigned(double(bottom - area.y) * scale);
        // A monitor with no entry in descriptions gets an empty description.
        const auto description = descriptions.find(screen.name);
        areas.push_back(protocol::ShotArea{
            .name = screen.name,
            .description = description == descriptions.end() ? std::string() : description->second,
            .area = {.x = x, .y = y, .width = x2 - x, .height = y2 - y}});
    }
    return areas;
}

// part is relative to the monitor's origin and is clipped to the monitor; the result is in desktop
// coordinates. Example: a 1920x1080 monitor at (1920, 0) with part {-100, 50, 500, 500} gives
// {1920, 50, 400, 500}.
Result<BufferRect, std::string> monitor_part(std::span<const region::Screen> screens, const std::string& name,
                                             const std::optional<BufferRect>& part) {
    const auto screen =
        std::find_if(screens.begin(), screens.end(), [&](const region::Screen& s) { return s.name == name; });
    if (screen == screens.end()) return fail("monitor " + name + " is not plugged in");
    const BufferRect whole{screen->x, screen->y, screen->width, screen->height};
    if (!part) return whole;
    // In 64 bits: a client's x + width may pass the i32 range.
    const std::int64_t sx = screen->x, sy = screen->y;
    const std::int64_t left = std::max(sx, sx + part->x), top = std::max(sy, sy + part->y);
    const std::int64_t right = std::min(sx + screen->width, sx + part->x + part->width);
    const std::int64_t bottom = std::min(sy + screen->height, sy + part->y + part->height);
    // A part with no area left after clipping is an error rather than an empty rectangle.
    if (right - left <= 0 || bottom - top <= 0) return fail("the region is off monitor " + name);
    return BufferRect{clamped(left), clamped(top), clamped(right - left), clamped(bottom - top)};
}

Result<std::pair<std::uint32_t, std::uint32_t>, std::string> monitor_shot_size(
    std::span<const region::Screen> screens, const std::string& name, const std::optional<BufferRect>& part) {
    auto rectangle = monitor_part(screens, name, part);
    if (!rectangle) return fail(std::move(rectangle).error());
    const auto laid = region::layout(*rectangle, screens);
    if (!laid) return fail(std::string("the rectangle is on no monitor"));
    // Negative layout sizes come out as 0.
    return std::pair(std::uint32_t(std::max(laid->width, 0)), std::uint32_t(std::max(laid->height, 0)));
}

}  // namespace velmora::compositor::casting::shots
