#pragma once
// The records of composing a cast frame or a shot: the images layers draw from, the layers
// themselves, why composing failed, and drawing layers into a GPU buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/arrow.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
class Renderer;
struct Dmabuf;
}  // namespace velmora::compositor

namespace velmora::compositor::casting::gpu {

// Pixels in memory: B, G, R, A (or X) bytes, rows `stride` bytes apart.
struct Pixels {
    std::vector<std::uint8_t> bytes;
    std::uint32_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_alpha = false;
};

// A GPU buffer the renderer imported; holding it keeps the buffer alive.
using Texture = std::shared_ptr<const Dmabuf>;

using Snapshot = std::variant<Pixels, Texture>;

// Why a frame could not be composed.
struct FillError {
    enum class Kind { NoRenderer, NotShmOrDmabuf, Draw, Interrupted, DrmFormat, Map, Malformed };
    Kind kind = Kind::NotShmOrDmabuf;
    std::string cause;         // the renderer's or the system's error, for Draw and Map
    std::uint32_t fourcc = 0;  // for DrmFormat
    std::string message() const;
    bool operator==(const FillError&) const = default;
};

// A piece of an image placed into a frame: `source` in the content's pixels, `destination`
// in frame pixels, `transform` the content's wl_output transform (0 to 7).
struct Layer {
    std::shared_ptr<const Snapshot> content;
    BufferRect source;
    BufferRect destination;
    std::uint8_t transform = 0;
};

// Where the arrow goes in a frame drawn on the GPU: its top-left corner.
struct ArrowAt {
    const cursor::Arrow& arrow;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Clears `target` to transparent black, draws the layers and then the arrow. The fence of
// the draw when the renderer can export one; an empty descriptor when the frame has landed.
Result<OwnedFd, FillError> draw(Renderer& renderer, const Dmabuf& target, std::span<const Layer> layers,
                                std::optional<ArrowAt> arrow);

// The transform that turns a layer's content back upright: 90 and 270 swap, so do
// flipped-90 and flipped-270.
std::uint8_t drawn_transform(std::uint8_t transform);

}  // namespace velmora::compositor::casting::gpu

namespace velmora::compositor::casting {

// What a cast's frame is made of: its layers, its size, and the pointer in frame pixels
// when the pointer is over it.
struct View {
    std::optional<std::pair<double, double>> pointer;
    std::vector<gpu::Layer> layers;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace velmora::compositor::casting
