/*
 * Paints cast layers into a mapped shm buffer on the CPU. Pixel layers are copied straight from
 * their bytes. Texture layers are first read back through the renderer into packed rows and then
 * copied the same way. Every copy goes through shm_copy with the layer's source, destination and
 * transform, in layer order.
 */
#include "velmora/compositor/casting/paint.hpp"

#include <limits>

#include "velmora/compositor/casting/shm_copy.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"

namespace velmora::compositor::casting::paint {
namespace {

// Maps a renderer error onto the frame's error. An interrupted read stays Interrupted, and
// anything else becomes Draw with its cause.
gpu::FillError drawing_failed(const CopyError& error) {
    if (error.kind == CopyError::Kind::Interrupted) return {gpu::FillError::Kind::Interrupted, {}, 0};
    return {gpu::FillError::Kind::Draw, error.cause, 0};
}

}  // namespace

Result<Unit, gpu::FillError> paint(std::span<const gpu::Layer> layers, std::span<std::uint8_t> target,
                                   std::uint32_t stride, negotiation::Pixel pixel, Renderer* renderer) {
    // The target is treated as having alpha only when the stream's pixel is Bgra.
    const shm_copy::Target into{target, stride, pixel == negotiation::Pixel::Bgra};
    for (const gpu::Layer& layer : layers) {
        if (!layer.content) continue;
        if (const auto* pixels = std::get_if<gpu::Pixels>(layer.content.get())) {
            shm_copy::copy({pixels->bytes, pixels->stride, pixels->has_alpha}, layer.source, into, layer.destination,
                           layer.transform);
            continue;
        }
        const gpu::Texture& texture = std::get<gpu::Texture>(*layer.content);
        // A texture layer without a renderer fails the frame. This is checked before the texture
        // itself, so even an empty texture fails.
        if (!renderer) return fail(gpu::FillError{gpu::FillError::Kind::NoRenderer, {}, 0});
        // An empty texture or an empty source rectangle adds nothing to the frame and is skipped.
        if (!texture || layer.source.width <= 0 || layer.source.height <= 0) continue;
        // Rows 4 bytes per pixel wide must fit in 32 bits. A layer wider than that is skipped
        // rather than painted.
        if (std::uint64_t(layer.source.width) * 4 > std::numeric_limits<std::uint32_t>::max()) continue;
        auto read = renderer->read_back(*texture, layer.source);
        if (!read) return fail(drawing_failed(read.error()));
        // Read-back pixels come packed, 4 bytes per pixel with no padding. A 100-pixel-wide source
        // gives 400-byte rows, and the copy reads them from the origin.
        const std::uint32_t row = std::uint32_t(layer.source.width) * 4;
        // What the renderer hands back is read only as far as it reaches.
        shm_copy::copy({read.value(), row, true}, {0, 0, layer.source.width, layer.source.height}, into,
                       layer.destination, layer.transform);
    }
    return Unit{};
}

}  // namespace velmora::compositor::casting::paint
