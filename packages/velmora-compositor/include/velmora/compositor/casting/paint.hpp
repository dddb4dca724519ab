#pragma once
// Layers painted on the CPU into shared memory.
#include <cstdint>
#include <span>

#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/casting/negotiation.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
class Renderer;
}

namespace velmora::compositor::casting::paint {

// Copies each layer, in order, into its destination rectangle of `target` (rows `stride`
// bytes apart); nothing is cleared first. A `Bgra` target gets opaque pixels from layers
// without alpha. Textures are read back through the renderer. A layer whose rectangles reach
// outside its image or the target is left out: nothing is read or written outside them.
Result<Unit, gpu::FillError> paint(std::span<const gpu::Layer> layers, std::span<std::uint8_t> target,
                                   std::uint32_t stride, negotiation::Pixel pixel, Renderer* renderer);

}  // namespace velmora::compositor::casting::paint
