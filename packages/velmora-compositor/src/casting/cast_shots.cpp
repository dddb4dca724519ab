/*
 * Turns a client's buffer into an image a cast can keep, and works out the damage a frame offers.
 * snapshot_of wraps a dmabuf for the renderer, or copies a packed shared-memory buffer row by row
 * through copy_rows. offered_damage maps a damaged area into the frame's own coordinates.
 */
#include "velmora/compositor/casting/cast_shots.hpp"

#include <algorithm>
#include <cstring>

#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/compositor/engine/gbm.hpp"

namespace velmora::compositor::casting {

// Copies rows tightly at four bytes a pixel, dropping any stride padding; format 0 counts as
// having alpha, like argb8888. An empty size gives an empty copy. A negative offset, a stride
// shorter than a row, or a last row past the pool's end gives none. Width 100 and stride 512 over
// 3 rows at offset 0 need 2*512+400 = 1424 bytes of pool.
std::optional<PixelCopy> copy_rows(const ShmLayout& layout, std::span<const std::uint8_t> pool) {
    const bool alpha = layout.format == 0 || layout.format == fourcc::argb8888;
    if (layout.width <= 0 || layout.height <= 0) return PixelCopy{.has_alpha = alpha};
    const std::uint64_t row = std::uint64_t(layout.width) * 4;
    if (layout.offset < 0 || layout.stride < 0 || std::uint64_t(layout.stride) < row) return std::nullopt;
    const std::uint64_t end = std::uint64_t(layout.offset) + std::uint64_t(layout.height - 1) * std::uint64_t(layout.stride) + row;
    if (end > pool.size()) return std::nullopt;
    PixelCopy copy{.bytes = std::vector<std::uint8_t>(row * std::uint64_t(layout.height)),
                   .stride = std::uint32_t(row),
                   .width = std::uint32_t(layout.width),
                   .height = std::uint32_t(layout.height),
                   .has_alpha = alpha};
    for (std::int32_t r = 0; r < layout.height; ++r)
        std::memcpy(copy.bytes.data() + row * std::uint64_t(r),
                    pool.data() + std::uint64_t(layout.offset) + std::uint64_t(r) * std::uint64_t(layout.stride), row);
    return copy;
}

Result<Snapshot, FillError> snapshot_of(ClientBuffer& buffer, const DmabufRef& dmabuf, bool renderer) {
    if (dmabuf) {
        if (!renderer) return fail(FillError{FillError::Kind::NoRenderer});
        return Snapshot(dmabuf);
    }
    const auto layout = buffer.shm();
    if (!layout) return fail(FillError{FillError::Kind::NotShmOrDmabuf});
    const bool packed = layout->format == 0 || layout->format == 1 || layout->format == fourcc::argb8888 ||
                        layout->format == fourcc::xrgb8888;
    // Other formats are the renderer's to convert, and it reads only GPU buffers.
    if (!packed) return fail(FillError{renderer ? FillError::Kind::NotShmOrDmabuf : FillError::Kind::NoRenderer});
    std::optional<PixelCopy> copy;
    const bool read = buffer.read_pool([&](std::span<const std::uint8_t> pool) { copy = copy_rows(*layout, pool); });
    // The pool could not be read, so the buffer is told its pool faulted before the frame is
    // refused.
    if (!read) {
        buffer.pool_faulted();
        return fail(FillError{FillError::Kind::NotShmOrDmabuf});
    }
    if (!copy) return fail(FillError{FillError::Kind::NotShmOrDmabuf});
    return Snapshot(std::move(*copy));
}

// A transformed buffer offers all of itself, with its sides swapped for odd transforms. Otherwise
// the area from left, top to ends is clipped to the frame's right and bottom edges and made
// relative to the frame. Frame 10,20 of 100 by 50, with left 30, top 40 and ends 200,60, gives
// 20,20 of 80 by 20.
std::optional<BufferRect> offered_damage(const BufferRect& frame, std::uint8_t transform, std::int32_t left,
                                         std::int32_t top, std::optional<std::pair<std::int32_t, std::int32_t>> ends) {
    if (transform != 0) {
        const bool turned = transform % 2 == 1;
        return BufferRect{0, 0, turned ? frame.height : frame.width, turned ? frame.width : frame.height};
    }
    if (!ends) return std::nullopt;
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(frame.x) + frame.width, ends->first);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(frame.y) + frame.height, ends->second);
    if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
    return BufferRect{std::int32_t(left - frame.x), std::int32_t(top - frame.y), std::int32_t(right - left),
                      std::int32_t(bottom - top)};
}

}  // namespace velmora::compositor::casting
