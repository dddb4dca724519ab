#pragma once
// Shared-memory frames on their way to the engine: the per-window pools of reusable upload
// buffers (GPU dmabufs, or memory mappings for an engine that composites on the CPU), the
// headless renderer's part in the GPU copy, and why a shared-memory frame is refused.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/engine/memory_frames.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/wayland/dmabuf.hpp"

namespace velmora::compositor {

// The shape of a client's shm buffer with its DRM fourcc; none for a buffer that is not shm
// or whose format has no DRM equivalent.
std::optional<BufferShape> shm_shape(const ClientBuffer& buffer);

using Upload = std::variant<DmabufRef, std::unique_ptr<Mapping>>;

struct Slot {
    UploadId id = 0;
    Upload upload;
    BufferShape shape;
    bool busy = false;
};

class Uploads {
public:
    const Upload* get(UploadId id) const;
    Slot* slot_mut(UploadId id);
    // Removes the window's idle slots of another shape; their ids.
    std::vector<UploadId> drop_stale(const std::string& window, const BufferShape& shape);
    // The first idle slot of the window, marked busy.
    std::optional<UploadId> take_idle(const std::string& window);
    UploadId add_slot(const std::string& window, Upload upload, const BufferShape& shape);
    std::vector<UploadId> forget(const std::string& window);
    // Marks the slot free for the next frame; a slot that is gone is skipped.
    void set_idle(UploadId id);

private:
    std::map<std::string, std::vector<Slot>> slots_;
    std::map<UploadId, std::string> owner_;
    UploadId next_ = 1;
};

struct ImportError {
    enum class Kind { NoLibrary, NoDevice, Egl, Gles };
    Kind kind;
    std::string cause;
    std::string message() const;
};

struct CopyError {
    enum class Kind { Gles, Interrupted };
    Kind kind;
    std::string cause;
    std::string message() const;
};

struct ShmRefused {
    enum class Kind { NoRenderer, NoGbm, Unreadable, Allocation, Copy, EngineTooOld, Memory };
    Kind kind;
    std::string cause;  // the carried error's text, for Allocation, Copy and Memory
    std::string message() const;
};

// The texture a renderer keeps for one window's shared-memory frames and the shape it holds;
// the renderer's handle lets the texture go when the window's record does.
struct CachedTexture {
    std::optional<BufferShape> shape;
    std::shared_ptr<void> texture;
};

// How a frame of `shape` reaches the GPU given the window's cached texture: a texture of its
// own that is not cached (same size, another fourcc: the cache keeps its texture and
// record), the whole buffer into the cache, or only the damage into it.
enum class TextureUpload { Uncached, Whole, Damage };
TextureUpload texture_upload(const std::optional<BufferShape>& cached, const BufferShape& shape,
                             const std::optional<BufferRect>& damage);

// A picture to draw: 32-bit pixels in memory (ARGB8888 or XRGB8888, rows `stride` apart)
// or a GPU buffer, from `source` to `destination`, turned by a wl_output transform.
struct MemoryImage {
    std::span<const std::uint8_t> bytes;
    std::uint32_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
};
struct Picture {
    std::variant<MemoryImage, const Dmabuf*> image;
    std::array<double, 4> source{};  // x, y, width, height
    BufferRect destination;
    std::uint8_t transform = 0;
};

// The headless GPU renderer: it draws clients' shared-memory frames into GPU buffers.
class Renderer {
public:
    virtual ~Renderer() = default;
    // The DRM node it renders on; none for a software rasterizer.
    virtual std::optional<std::filesystem::path> node() const = 0;
    // The modifiers both importable and renderable for the fourcc, in render order.
    virtual std::vector<std::uint64_t> render_modifiers(std::uint32_t fourcc) const = 0;
    // Every dmabuf format and modifier it can import, external-only and implicit ones included.
    virtual std::vector<wayland::DmabufFormat> import_formats() const = 0;
    // Draws the buffer into `target` through the window's cached texture, uploading only
    // `damage` when the texture already holds the window's last frame (`texture_upload`).
    // With `fence` the sync file of the draw, when it can be exported; otherwise the copy
    // has landed when this returns.
    virtual Result<OwnedFd, CopyError> copy(ClientBuffer& buffer, const BufferShape& shape, const Dmabuf& target,
                                            std::optional<BufferRect> damage, CachedTexture& cached,
                                            bool fence) = 0;
    // Imports a client's dmabuf once and lets it go: whether the renderer can read it, or why
    // not.
    virtual Result<Unit, std::string> import_dmabuf(const Dmabuf& dmabuf) = 0;

    // Clears `target` to transparent black and draws each picture into it in order; the
    // fence as for `copy`. Renderers that only copy clients' frames refuse.
    virtual Result<OwnedFd, CopyError> draw(const Dmabuf& target, std::span<const Picture> pictures, bool fence);
    // The `source` rectangle of a GPU buffer as ARGB8888 rows of width × 4 bytes, once the
    // GPU has drawn it.
    virtual Result<std::vector<std::uint8_t>, CopyError> read_back(const Dmabuf& image, const BufferRect& source);
};

// The GPU buffer allocator for shared-memory copies on the renderer's node; none (with a
// warning) without a node or a libgbm.
std::optional<Gbm> shm_allocator(const Renderer& renderer);
std::optional<Gbm> shm_allocator(const std::optional<std::filesystem::path>& node);

// Draws the client's frame into a GPU slot: the optional fence of the draw.
Result<OwnedFd, ShmRefused> copy_to_gpu(Renderer& renderer, ClientBuffer& buffer, const BufferShape& shape,
                                        const Dmabuf& target, std::optional<BufferRect> damage,
                                        CachedTexture& cached, bool fence);

}  // namespace velmora::compositor
