#pragma once
// Client buffers: wl_buffer objects made by wl_shm pools and single-pixel buffers, and the
// handle the compositor keeps of a committed buffer until it lets go of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/wayland/geometry.hpp"
#include "velmora/wayland/weak_resource.hpp"

struct wl_resource;

namespace velmora::wayland {

class DmabufBuffer;
class ShmBuffer;
class SinglePixelBuffer;

enum class BufferKind { shm, single_pixel, dmabuf };

// The largest buffer a client may make: beyond what the engine can show, a buffer only costs
// the desktop memory and time, so it is a protocol error.
inline constexpr int32_t largest_buffer_side = 16384;
inline constexpr int64_t largest_buffer_bytes = int64_t(256) << 20;
inline bool within_the_largest_buffer(int32_t width, int32_t height, int64_t bytes) {
    return width <= largest_buffer_side && height <= largest_buffer_side && bytes <= largest_buffer_bytes;
}

// A GPU buffer as a client described it on zwp_linux_buffer_params_v1: its planes in order
// (plane 0 first, none missing), one modifier for all of them, and its flags (y_invert 1,
// interlaced 2, bottom_first 4).
struct DmabufPlane {
    OwnedFd fd;
    uint32_t offset = 0;
    uint32_t stride = 0;
};
struct DmabufAttributes {
    int32_t width = 0;
    int32_t height = 0;
    // DRM fourcc
    uint32_t format = 0;
    uint64_t modifier = 0;
    uint32_t flags = 0;
    std::vector<DmabufPlane> planes;
};

// The object behind one wl_buffer; it lives exactly as long as the wl_buffer.
class Buffer {
public:
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    virtual ~Buffer();

    // The buffer behind a wl_buffer of this layer, or nullptr for anything else.
    static Buffer* from_resource(wl_resource* resource);

    wl_resource* resource() const { return resource_; }
    virtual BufferKind kind() const = 0;
    // Width and height in buffer pixels, before any transform.
    virtual Size size() const = 0;

    const ShmBuffer* as_shm() const;
    const SinglePixelBuffer* as_single_pixel() const;
    const DmabufBuffer* as_dmabuf() const;

    // wl_buffer.release: the compositor no longer reads the buffer.
    void release();

    struct Marker;

protected:
    explicit Buffer(wl_resource* resource);

private:
    wl_resource* resource_;
    std::unique_ptr<Marker> marker_;
};

class ShmBuffer final : public Buffer {
public:
    struct Pool;

    ShmBuffer(wl_resource* resource, std::shared_ptr<Pool> pool, int32_t offset, Size size, int32_t stride,
              uint32_t format);
    ~ShmBuffer() override;

    BufferKind kind() const override { return BufferKind::shm; }
    Size size() const override { return size_; }
    int32_t stride() const { return stride_; }
    // wl_shm.format: 0 ARGB8888, 1 XRGB8888.
    uint32_t format() const { return format_; }

    // Hands `read` the buffer's stride × height bytes. A client can shrink the file under
    // its pool; reading past the end then gives false instead of a crash, and the bytes
    // that `read` saw are not to be trusted.
    bool read(const std::function<void(std::span<const std::byte>)>& read) const;
    // Hands `write` the buffer's stride × height bytes to fill. A client whose file is
    // read-only gets nothing written; one that shrank its file under the write is ended
    // with an error on the buffer. Either way the error text says why.
    Result<Unit, std::string> write(const std::function<void(std::span<std::byte>)>& write) const;

private:
    std::shared_ptr<Pool> pool_;
    int32_t offset_;
    Size size_;
    int32_t stride_;
    uint32_t format_;
};

class SinglePixelBuffer final : public Buffer {
public:
    // Each channel spans the whole 32-bit range; the colour is premultiplied by alpha.
    SinglePixelBuffer(wl_resource* resource, std::array<uint32_t, 4> rgba);

    BufferKind kind() const override { return BufferKind::single_pixel; }
    Size size() const override { return {1, 1}; }
    const std::array<uint32_t, 4>& rgba() const { return rgba_; }

private:
    std::array<uint32_t, 4> rgba_;
};

class DmabufBuffer final : public Buffer {
public:
    DmabufBuffer(wl_resource* resource, DmabufAttributes attributes);

    BufferKind kind() const override { return BufferKind::dmabuf; }
    Size size() const override { return {attributes_.width, attributes_.height}; }
    const DmabufAttributes& attributes() const { return attributes_; }

private:
    DmabufAttributes attributes_;
};

// A wl_buffer held by the compositor: empty once the client destroyed the buffer, so a
// destroyed buffer is never released.
class BufferRef {
public:
    BufferRef() = default;
    explicit BufferRef(wl_resource* buffer) : buffer_(buffer) {}

    Buffer* get() const { return Buffer::from_resource(buffer_.get()); }
    wl_resource* resource() const { return buffer_.get(); }
    explicit operator bool() const { return static_cast<bool>(buffer_); }
    // Releases the buffer when it still exists and forgets it.
    void release();

private:
    WeakResource buffer_;
};

}  // namespace velmora::wayland
