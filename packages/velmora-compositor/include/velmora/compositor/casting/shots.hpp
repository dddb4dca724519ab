#pragma once
// One-off images of the desk or of a monitor, as the engine captured its displays.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/casting/region.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/host/codecs/screenshot.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
class Renderer;
}

namespace velmora::compositor::casting::gpu {
struct FillError;
struct Layer;
}  // namespace velmora::compositor::casting::gpu

namespace velmora::compositor::casting::shots {

struct Desk {
    host::screenshot::Shot shot;
    std::vector<protocol::ShotArea> monitors;  // the monitors the shot covers, in image pixels
    std::vector<protocol::ShotWindow> windows;  // the windows open when it was asked (desk shots)
    BufferRect area;                            // what was shot, in desk coordinates
};

// An image of that size with the layers painted in; what no layer covers stays transparent
// black, and layers without alpha come out opaque.
Result<host::screenshot::Shot, gpu::FillError> compose(std::uint32_t width, std::uint32_t height,
                                                       std::span<const gpu::Layer> layers, Renderer* renderer);

// Where each screen the shot's area overlaps lies in its image, in screen order.
std::vector<protocol::ShotArea> monitors(std::span<const region::Screen> screens, const BufferRect& area,
                                         double scale, const std::map<std::string, std::string>& descriptions);

// The named monitor's rectangle in desk coordinates, or that of `part` (relative to the
// monitor's top-left corner) clipped to it.
Result<BufferRect, std::string> monitor_part(std::span<const region::Screen> screens, const std::string& name,
                                             const std::optional<BufferRect>& part);

// The pixel size of a shot of that monitor or part, as long as the screens stay as they are.
Result<std::pair<std::uint32_t, std::uint32_t>, std::string> monitor_shot_size(
    std::span<const region::Screen> screens, const std::string& name, const std::optional<BufferRect>& part);

}  // namespace velmora::compositor::casting::shots
