/*
 * Turns a frame captured from the engine into a snapshot the casting side can draw, and works out
 * where it changed. snapshot dispatches on the buffer kind. Shared memory is mapped, checked
 * against the file size and copied into tightly packed rows, with the abgr layouts reordered to
 * argb. A dmabuf gets duplicated plane descriptors and is test-imported through the renderer.
 * content_damage and desk_damage turn the frame's damage into content-relative and screen-relative
 * rectangles, and browser_window_shot composes the content alone into a shot.
 */
#include "velmora/compositor/casting/captured.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::casting::captured {
namespace {

using region::clamped;

using gpu::FillError;

// A whole number of a float, saturated to i32; NaN is 0.
std::int32_t whole(double value) { return region::nearest(value); }

// The array is read as x, y, width, height.
BufferRect rect_of(const std::array<std::int32_t, 4>& r) { return {r[0], r[1], r[2], r[3]}; }

// A mapping failure carries no format code, hence the 0.
FillError mapping_failed(std::string cause) { return FillError{FillError::Kind::Map, std::move(cause), 0}; }

// A read-only shared mapping, unmapped when it goes.
class Mapped {
public:
    Mapped(const void* address, std::size_t length) : address_(address), length_(length) {}
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    // Runs on every return from from_memory after a successful mmap, so the mapping never outlives
    // the copy.
    ~Mapped() { ::munmap(const_cast<void*>(address_), length_); }
    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(address_); }

private:
    const void* address_;
    std::size_t length_;
};

Result<captures::Frame, FillError> from_memory(const CapturedFrame& frame, const CapturedMemory& memory) {
    // The 64-bit product cannot overflow: a width of 100 gives a row of 400 bytes. The packed
    // result's stride is this row, clamped to 32 bits.
    const std::uint64_t row = std::uint64_t(frame.width) * 4;
    const std::uint64_t height = frame.height;
    gpu::Pixels pixels{.bytes = {}, .stride = std::uint32_t(std::min<std::uint64_t>(row, UINT32_MAX)),
                       .width = frame.width, .height = frame.height, .has_alpha = false};
    std::vector<std::uint8_t> packed;
    // A zero width or height maps nothing and yields empty bytes, without even checking the
    // descriptor.
    if (row != 0 && height != 0) {
        if (!memory.fd || !memory.fd->valid()) return fail(mapping_failed(SysError(EBADF).text()));
        // Every row read must lie inside both the mapping and the file: pages past the file's
        // end would fault.
        const std::uint64_t stride = memory.stride;
        // With 3 rows, stride 512 and row 400, needed is 2 * 512 + 400 = 1424 and length is
        // max(1536, 1424) = 1536. A stride of 300, smaller than the row, gives needed 1000 over
        // 900, so the last row still fits.
        const std::uint64_t needed = (height - 1) * stride + row;
        const std::uint64_t length = std::max(stride * height, needed);
        struct stat status {};
        if (::fstat(memory.fd->get(), &status) != 0) return fail(mapping_failed(SysError::last().text()));
        // A file shorter than the length, or a length size_t cannot hold, fails before mmap.
        if (std::uint64_t(status.st_size) < length || length > std::numeric_limits<std::size_t>::max())
            return fail(mapping_failed("the frame reaches past the end of its memory"));
        void* address = ::mmap(nullptr, std::size_t(length), PROT_READ, MAP_SHARED, memory.fd->get(), 0);
        if (address == MAP_FAILED) return fail(mapping_failed(SysError::last().text()));
        const Mapped mapped(address, std::size_t(length));
        packed.resize(std::size_t(row * height));
        for (std::uint64_t j = 0; j < height; ++j)
            std::memcpy(packed.data() + j * row, mapped.bytes() + j * stride, std::size_t(row));
    }
    const std::uint32_t code = frame.fourcc;
    if (code == fourcc::abgr8888 || code == fourcc::xbgr8888) {
        // Swapping bytes 0 and 2 of each pixel reorders the abgr layouts into the argb order the
        // other branch keeps as it is.
        for (std::size_t i = 0; i + 3 < packed.size(); i += 4) std::swap(packed[i], packed[i + 2]);
    } else if (code != fourcc::argb8888 && code != fourcc::xrgb8888) {
        // Any other format fails, after the copy has already been made.
        return fail(FillError{FillError::Kind::DrmFormat, {}, code});
    }
    // The x formats carry no alpha.
    pixels.has_alpha = code == fourcc::abgr8888 || code == fourcc::argb8888;
    pixels.bytes = std::move(packed);
    return captures::Frame{.image = std::make_shared<const gpu::Snapshot>(std::move(pixels)),
                           .holds_engine_buffer = false,
                           .content = content_of(frame)};
}

Result<captures::Frame, FillError> from_dmabuf(const CapturedFrame& frame, const CapturedDmabuf& captured,
                                               Renderer* renderer) {
    // An unknown format fails before any descriptor is duplicated.
    if (!known_fourcc(frame.fourcc)) return fail(FillError{FillError::Kind::DrmFormat, {}, frame.fourcc});
    auto dmabuf = std::make_shared<Dmabuf>();
    dmabuf->width = frame.width;
    dmabuf->height = frame.height;
    dmabuf->fourcc = frame.fourcc;
    dmabuf->modifier = captured.modifier;
    // Descriptors of our own: the texture keeps them while the engine's frame goes back.
    for (std::size_t index = 0; index < captured.planes.size(); ++index) {
        const CapturedPlane& plane = captured.planes[index];
        if (!plane.fd || !plane.fd->valid()) return fail(mapping_failed(SysError(EBADF).text()));
        // F_DUPFD_CLOEXEC returns the lowest free descriptor of 3 or more, marked close-on-exec,
        // so the copy never takes a standard stream's number.
        OwnedFd fd(::fcntl(plane.fd->get(), F_DUPFD_CLOEXEC, 3));
        if (!fd.valid()) return fail(mapping_failed(SysError::last().text()));
        if (index >= 4) continue;  // a fifth plane's copy closes here
        dmabuf->planes.push_back(DmabufPlane{std::move(fd), std::uint32_t(index), plane.offset, plane.stride});
    }
    // No planes, or a zero width or height, is malformed; every plane has still been checked and
    // duplicated by this point.
    if (dmabuf->planes.empty() || dmabuf->width == 0 || dmabuf->height == 0)
        return fail(FillError{FillError::Kind::Malformed, {}, 0});
    if (!renderer) return fail(FillError{FillError::Kind::NoRenderer, {}, 0});
    // The import only has to succeed; the texture below is built from the same dmabuf.
    if (auto imported = renderer->import_dmabuf(*dmabuf); !imported)
        return fail(FillError{FillError::Kind::Draw, imported.error(), 0});
    return captures::Frame{.image = std::make_shared<const gpu::Snapshot>(gpu::Texture(std::move(dmabuf))),
                           .holds_engine_buffer = true,
                           .content = content_of(frame)};
}

}  // namespace

BufferRect content_of(const CapturedFrame& frame) {
    // A crop is the content; otherwise it is the whole buffer, with its size clamped to 32-bit
    // signed values.
    if (frame.crop) return rect_of(*frame.crop);
    return {0, 0, clamped(frame.width), clamped(frame.height)};
}

Result<captures::Frame, gpu::FillError> snapshot(const CapturedFrame& frame, Renderer* renderer) {
    if (const auto* memory = std::get_if<CapturedMemory>(&frame.buffer)) return from_memory(frame, *memory);
    return from_dmabuf(frame, std::get<CapturedDmabuf>(frame.buffer), renderer);
}

// Intersects the damage with the content and makes it relative to the content's origin. Content
// {10, 10, 100, 50} with damage {0, 0, 30, 30} gives left 10, top 10, right 30, bottom 30, so {0,
// 0, 20, 20}. No damage means the whole content; an empty overlap gives none.
std::optional<BufferRect> content_damage(const CapturedFrame& frame) {
    const BufferRect content = content_of(frame);
    const BufferRect damage = frame.damage ? rect_of(*frame.damage) : content;
    const std::int64_t left = std::max(damage.x, content.x), top = std::max(damage.y, content.y);
    const std::int64_t right = std::min(std::int64_t(damage.x) + damage.width, std::int64_t(content.x) + content.width);
    const std::int64_t bottom =
        std::min(std::int64_t(damage.y) + damage.height, std::int64_t(content.y) + content.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return BufferRect{clamped(left - content.x), clamped(top - content.y), clamped(right - left),
                      clamped(bottom - top)};
}

std::vector<BufferRect> desk_damage(const CapturedFrame& frame, const region::Screen& screen,
                                    std::span<const region::Piece> pieces) {
    const BufferRect content = content_of(frame);
    const BufferRect damage = frame.damage ? rect_of(*frame.damage) : content;
    const double cx = double(damage.x) - content.x, cy = double(damage.y) - content.y;
    // ex and ey are buffer pixels per logical unit of the screen: content 200 wide on a screen 100
    // wide gives ex = 2. Damage starting 3 pixels in and 4 wide then spans floor(1.5) = 1 to
    // ceil(3.5) = 4.
    const double ex = double(content.width) / screen.width, ey = double(content.height) / screen.height;
    // In the screen's logical units: floors at the start, ceilings at the end, so a touched
    // logical pixel is always whole.
    const std::int64_t start_x = whole(std::floor(cx / ex)), start_y = whole(std::floor(cy / ey));
    const std::int64_t end_x = whole(std::ceil((damage.width + cx) / ex));
    const std::int64_t end_y = whole(std::ceil((damage.height + cy) / ey));
    std::vector<BufferRect> rects;
    for (const region::Piece& piece : pieces) {
        // Only pieces of this screen count.
        if (piece.screen != screen.id) continue;
        const BufferRect& source = piece.source;
        const BufferRect& to = piece.destination;
        const std::int64_t left = std::max<std::int64_t>(source.x, start_x);
        const std::int64_t top = std::max<std::int64_t>(source.y, start_y);
        const std::int64_t right = std::min(std::int64_t(source.x) + source.width, end_x);
        const std::int64_t bottom = std::min(std::int64_t(source.y) + source.height, end_y);
        if (left >= right || top >= bottom) continue;
        // Each overlap is scaled from the piece's source to its destination, again flooring starts
        // and ceiling ends. With a source width of 100, a destination at x 50 with width 200 (hx =
        // 2), and the overlap 1 to 4, the result is x 52 with width 6.
        const double hx = double(to.width) / source.width, hy = double(to.height) / source.height;
        const std::int64_t qx = whole(std::floor(double(left - source.x) * hx));
        const std::int64_t qy = whole(std::floor(double(top - source.y) * hy));
        const std::int64_t nx = whole(std::ceil(double(right - source.x) * hx));
        const std::int64_t ny = whole(std::ceil(double(bottom - source.y) * hy));
        rects.push_back({clamped(to.x + qx), clamped(to.y + qy), clamped(nx - qx), clamped(ny - qy)});
    }
    return rects;
}

Result<host::screenshot::Shot, std::string> browser_window_shot(const CapturedFrame& frame, Renderer* renderer) {
    auto kept = snapshot(frame, renderer);
    if (!kept) return fail(kept.error().message());
    const BufferRect content = kept->content;
    // A single layer that draws the content at the origin at its own size, untransformed.
    const gpu::Layer layer{.content = kept->image,
                           .source = content,
                           .destination = {0, 0, content.width, content.height},
                           .transform = 0};
    // Negative sizes are clamped to 0, and both failures come back as their message text.
    auto shot = shots::compose(std::uint32_t(std::max(content.width, 0)), std::uint32_t(std::max(content.height, 0)),
                                {&layer, 1}, renderer);
    if (!shot) return fail(shot.error().message());
    return std::move(shot).value();
}

}  // namespace velmora::compositor::casting::captured
