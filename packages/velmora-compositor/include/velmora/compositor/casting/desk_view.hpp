#pragma once
// The view of a monitor or a desk region: one layer per piece of its layout, cut out of the
// display captures.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/casting/region.hpp"

namespace velmora::compositor::casting {

// None until every piece's display is still a screen and its capture holds a frame. `rect`
// is the laid-out rectangle in desk coordinates; `at` the pointer's desk position.
std::optional<View> desk_view(std::span<const region::Piece> pieces, std::uint32_t width, std::uint32_t height,
                              const BufferRect& rect, const Captures& captures,
                              std::span<const region::Screen> screens, std::optional<std::pair<double, double>> at);

}  // namespace velmora::compositor::casting
