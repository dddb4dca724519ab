/*
 * Supports copying shared-memory client buffers to the GPU. It reads a buffer's shape and format,
 * keeps a pool of upload slots per window, chooses how much of a cached texture to upload again,
 * and opens the GBM allocator on the renderer's DRM node. It also words the errors of these steps.
 * Slots live under their window in slots_ and are indexed by id in owner_. drop_stale, add_slot
 * and forget update both maps together.
 */
#include "velmora/compositor/engine/shm_upload.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* shm_upload_target = "velmora_compositor";

}  // namespace

std::optional<BufferShape> shm_shape(const ClientBuffer& buffer) {
    const auto layout = buffer.shm();
    // Buffers that are not shared memory, and empty or negative sizes, give no shape.
    if (!layout || layout->width <= 0 || layout->height <= 0) return std::nullopt;
    // wl_shm numbers its two oldest formats 0 and 1; every other value is the DRM code.
    const std::uint32_t code = layout->format == 0   ? fourcc::argb8888
                               : layout->format == 1 ? fourcc::xrgb8888
                                                     : layout->format;
    // A code that known_fourcc rejects gives no shape.
    if (!known_fourcc(code)) return std::nullopt;
    return BufferShape{static_cast<std::uint32_t>(layout->width), static_cast<std::uint32_t>(layout->height), code};
}

// Finds the owning window, then scans that window's slots one by one. An id that was dropped or
// forgotten yields null.
const Upload* Uploads::get(UploadId id) const {
    auto owner = owner_.find(id);
    if (owner == owner_.end()) return nullptr;
    auto list = slots_.find(owner->second);
    if (list == slots_.end()) return nullptr;
    for (const Slot& slot : list->second)
        if (slot.id == id) return &slot.upload;
    return nullptr;
}

Slot* Uploads::slot_mut(UploadId id) {
    auto owner = owner_.find(id);
    if (owner == owner_.end()) return nullptr;
    auto list = slots_.find(owner->second);
    if (list == slots_.end()) return nullptr;
    for (Slot& slot : list->second)
        if (slot.id == id) return &slot;
    return nullptr;
}

// Removes idle slots whose shape differs from the new one and returns their ids. Busy slots stay
// even when stale, and slots that match are kept for reuse.
std::vector<UploadId> Uploads::drop_stale(const std::string& window, const BufferShape& shape) {
    std::vector<UploadId> dropped;
    auto list = slots_.find(window);
    if (list == slots_.end()) return dropped;
    std::erase_if(list->second, [&](const Slot& slot) {
        if (slot.busy || slot.shape == shape) return false;
        dropped.push_back(slot.id);
        owner_.erase(slot.id);
        return true;
    });
    return dropped;
}

// Marks the first idle slot busy and returns it. Returns none when every slot is busy or the
// window is unknown.
std::optional<UploadId> Uploads::take_idle(const std::string& window) {
    auto list = slots_.find(window);
    if (list == slots_.end()) return std::nullopt;
    for (Slot& slot : list->second) {
        if (slot.busy) continue;
        slot.busy = true;
        return slot.id;
    }
    return std::nullopt;
}

// A new slot starts busy. Its id is taken from the next_ counter.
UploadId Uploads::add_slot(const std::string& window, Upload upload, const BufferShape& shape) {
    const UploadId id = next_++;
    owner_.emplace(id, window);
    slots_[window].push_back(Slot{id, std::move(upload), shape, true});
    return id;
}

// Removes every slot of the window, busy or not, and returns all their ids.
std::vector<UploadId> Uploads::forget(const std::string& window) {
    std::vector<UploadId> ids;
    auto list = slots_.find(window);
    if (list == slots_.end()) return ids;
    for (const Slot& slot : list->second) {
        ids.push_back(slot.id);
        owner_.erase(slot.id);
    }
    slots_.erase(list);
    return ids;
}

// An unknown id is ignored.
void Uploads::set_idle(UploadId id) {
    if (Slot* slot = slot_mut(id)) slot->busy = false;
}

std::string ImportError::message() const {
    switch (kind) {
        case Kind::NoLibrary:
            return "libEGL.so.1 is not loadable";
        case Kind::NoDevice:
            return "EGL exposes no device to render on";
        case Kind::Egl:
            return "EGL setup failed";
        case Kind::Gles:
            return "GLES failed to import or read back the buffer";
    }
    return {};
}

std::string CopyError::message() const {
    if (kind == Kind::Interrupted) return "the wait for the client's frame to land was interrupted";
    return "the GPU would not draw the client's frame: " + cause;
}

// The base renderer neither draws nor reads back. Both calls fail with a Gles copy error.
Result<OwnedFd, CopyError> Renderer::draw(const Dmabuf&, std::span<const Picture>, bool) {
    return fail(CopyError{CopyError::Kind::Gles, "this renderer draws no composed frames"});
}

Result<std::vector<std::uint8_t>, CopyError> Renderer::read_back(const Dmabuf&, const BufferRect&) {
    return fail(CopyError{CopyError::Kind::Gles, "this renderer reads no GPU buffers back"});
}

std::string ShmRefused::message() const {
    switch (kind) {
        case Kind::NoRenderer:
            return "this client drew into shared memory, and there is no EGL renderer to copy its frames to the GPU "
                   "with";
        case Kind::NoGbm:
            return "this client drew into shared memory, and there is no libgbm device to allocate the GPU buffers its "
                   "frames are copied into \u2014 the startup log says why";
        case Kind::Unreadable:
            return "this client's shared-memory buffer could not be read, or is in a format with no DRM equivalent";
        case Kind::Allocation:
            return "could not allocate a GPU buffer to copy this client's frame into: " + cause;
        case Kind::Copy:
            return "could not copy this client's frame to the GPU: " + cause;
        case Kind::EngineTooOld:
            return "this client drew into shared memory, the engine composites on the CPU, and this engine is too old "
                   "to take a window in memory";
        case Kind::Memory:
            return "could not put this client's frame in memory for the engine: " + cause;
    }
    return {};
}

std::optional<Gbm> shm_allocator(const Renderer& renderer) { return shm_allocator(renderer.node()); }

// Both failures log a warning and return none rather than an error.
std::optional<Gbm> shm_allocator(const std::optional<std::filesystem::path>& node) {
    if (!node) {
        log::warn(shm_upload_target,
                  "EGL renders on no DRM node \u2014 a software rasterizer \u2014 so there is no GPU to copy "
                  "shared-memory clients' frames onto; their windows will be blank");
        return std::nullopt;
    }
    auto opened = Gbm::open(*node);
    if (!opened) {
        log::warn(shm_upload_target, "shared-memory clients' windows will be blank",
                  {log::Field::plain("err", opened.error().message())});
        return std::nullopt;
    }
    return std::move(opened).value();
}

TextureUpload texture_upload(const std::optional<BufferShape>& cached, const BufferShape& shape,
                             const std::optional<BufferRect>& damage) {
    // No cache, or a new size, needs a whole upload. The same size in a new format is Uncached.
    // The same shape uploads only the damage, when there is some. For example, a cached 800x600
    // texture with a damaged 800x600 buffer of the same format gives Damage, while an 800x601
    // buffer gives Whole.
    if (!cached || cached->width != shape.width || cached->height != shape.height) return TextureUpload::Whole;
    if (cached->fourcc != shape.fourcc) return TextureUpload::Uncached;
    return damage ? TextureUpload::Damage : TextureUpload::Whole;
}

Result<OwnedFd, ShmRefused> copy_to_gpu(Renderer& renderer, ClientBuffer& buffer, const BufferShape& shape,
                                        const Dmabuf& target_buffer, std::optional<BufferRect> damage,
                                        CachedTexture& cached, bool fence) {
    // The renderer's error is kept only as text inside a Copy refusal.
    auto copied = renderer.copy(buffer, shape, target_buffer, damage, cached, fence);
    if (!copied) return fail(ShmRefused{ShmRefused::Kind::Copy, copied.error().message()});
    return std::move(copied).value();
}

}  // namespace velmora::compositor
