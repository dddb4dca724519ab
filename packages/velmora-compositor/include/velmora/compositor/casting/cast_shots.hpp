#pragma once
// What the casts that follow a window take from its newest frame: a shot (a copy of its
// pixels, or its GPU buffer for the renderer to read) with the frame's rectangle, transform
// and scale, and the part of the frame the commit changed. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {
class ClientBuffer;
struct Dmabuf;
struct ShmLayout;
}  // namespace velmora::compositor

namespace velmora::compositor::casting {

// A frame's pixels, rows packed one after the other (stride = width × 4).
using PixelCopy = gpu::Pixels;

// The GPU buffer the cast's renderer reads.
using Snapshot = gpu::Snapshot;

struct Shot {
    std::shared_ptr<const Snapshot> snapshot;
    BufferRect frame;
    std::uint8_t transform = 0;
    std::int32_t scale = 1;
};

// A window's newest frame as committed. Only the buffer is kept: its pixels are read when a
// cast of the window starts, so a window no cast shows costs no copy per commit.
struct Latest {
    std::shared_ptr<ClientBuffer> buffer;
    BufferRect frame;
    std::uint8_t transform = 0;
    std::int32_t scale = 1;
};

using FillError = gpu::FillError;

// Copies the rows of an argb8888 or xrgb8888 buffer out of its pool. A stride shorter than a
// row, a negative offset or rows reaching past the end of the pool give none: a client's
// numbers never make the copy read outside its pool.
std::optional<PixelCopy> copy_rows(const ShmLayout& layout, std::span<const std::uint8_t> pool);

// The shot of a client's buffer: its pixels for 32-bit shared memory, its dmabuf (read by
// the renderer) otherwise.
Result<Snapshot, FillError> snapshot_of(ClientBuffer& buffer, const std::shared_ptr<const Dmabuf>& dmabuf, bool renderer);

// The damage offered to the casts, in frame coordinates: the whole frame under a transform,
// the commit's damage (right and bottom edges as given) clipped to the frame otherwise, and
// nothing when there is none or it lies outside the frame.
std::optional<BufferRect> offered_damage(const BufferRect& frame, std::uint8_t transform, std::int32_t left,
                                         std::int32_t top, std::optional<std::pair<std::int32_t, std::int32_t>> ends);

}  // namespace velmora::compositor::casting
