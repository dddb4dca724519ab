/*
 * Adapts Wayland buffers, frame callbacks and presentation feedback to the engine's ClientBuffer,
 * FrameCallback and PresentationFeedback interfaces. ClientBuffers keeps one shared wrapper per
 * buffer resource: of() returns the cached wrapper or makes one on first sight, and forget()
 * removes it and hands it to the caller. dmabuf_from copies a client's dmabuf description with
 * duplicated plane descriptors. renderer_takes uses that copy to test whether the renderer can
 * import a dmabuf, logging why when it cannot. The list builders wrap each callback and feedback,
 * keeping their order.
 */
#include "velmora/compositor/engine/client_buffers.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/output.hpp"

namespace velmora::compositor {

namespace {

class WaylandBuffer final : public ClientBuffer {
public:
    explicit WaylandBuffer(wayland::BufferRef buffer) : buffer_(std::move(buffer)) {}

    // One release per commit of the buffer; the weak reference is never emptied by it, and a
    // buffer its client destroyed is never released.
    void release() override { wayland::BufferRef(buffer_.resource()).release(); }

    DmabufRef dmabuf() const override {
        // The description is built on first request and kept in a mutable member; for a buffer
        // that is not a dmabuf it stays empty and the lookup repeats on each call.
        if (dmabuf_) return dmabuf_;
        const wayland::Buffer* buffer = buffer_.get();
        // A null buffer, or one that is not a dmabuf, reports no dmabuf.
        const wayland::DmabufBuffer* gpu = buffer != nullptr ? buffer->as_dmabuf() : nullptr;
        if (gpu != nullptr) dmabuf_ = dmabuf_from(gpu->attributes());
        return dmabuf_;
    }

    std::optional<ShmLayout> shm() const override {
        const wayland::Buffer* buffer = buffer_.get();
        const wayland::ShmBuffer* shm = buffer != nullptr ? buffer->as_shm() : nullptr;
        // No buffer, or one that is not shared memory, gives no layout.
        if (shm == nullptr) return std::nullopt;
        // The layer hands over the buffer's own bytes, so they start at 0.
        return ShmLayout{shm->size().width, shm->size().height, shm->stride(), 0, shm->format()};
    }

    bool read_pool(const std::function<void(std::span<const std::uint8_t>)>& read) override {
        const wayland::Buffer* buffer = buffer_.get();
        const wayland::ShmBuffer* shm = buffer != nullptr ? buffer->as_shm() : nullptr;
        // False when there is no shared-memory buffer to read; otherwise the read's own result is
        // returned.
        if (shm == nullptr) return false;
        return shm->read([&](std::span<const std::byte> bytes) {
            // The bytes are passed on as unsigned 8-bit values over the same memory, with no copy.
            read(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        });
    }

private:
    wayland::BufferRef buffer_;
    mutable DmabufRef dmabuf_;
};

class WaylandCallback final : public FrameCallback {
public:
    explicit WaylandCallback(wayland::FrameCallback callback) : callback_(std::move(callback)) {}
    void done(std::uint32_t time_ms) override { callback_.done(time_ms); }

private:
    wayland::FrameCallback callback_;
};

class WaylandFeedback final : public PresentationFeedback {
public:
    explicit WaylandFeedback(wayland::PresentationFeedback feedback) : feedback_(std::move(feedback)) {}
    void discarded() override { feedback_.discarded(); }
    void sync_output(const wayland::Output& output) override { output.sync(feedback_); }
    void presented(const event::Shown& shown) override {
        constexpr std::uint64_t second = 1'000'000'000;
        // Boot time splits into whole seconds and the remainder: 3,500,000,000 ns gives 3 s and
        // 500,000,000 ns.
        feedback_.presented(wayland::PresentedAt{
            .seconds = shown.since_boot_ns / second,
            .nanoseconds = static_cast<std::uint32_t>(shown.since_boot_ns % second),
            .refresh_ns = static_cast<std::uint32_t>(std::min<std::uint64_t>(shown.refresh_ns.value_or(0), UINT32_MAX)),
            .sequence = 0,
            .flags = static_cast<std::uint32_t>(shown.flags)});
    }

private:
    wayland::PresentationFeedback feedback_;
};

}  // namespace

DmabufRef dmabuf_from(const wayland::DmabufAttributes& dmabuf) {
    auto ours = std::make_shared<Dmabuf>();
    // Negative sizes become 0 rather than wrapping to huge unsigned values.
    ours->width = std::uint32_t(std::max(dmabuf.width, 0));
    ours->height = std::uint32_t(std::max(dmabuf.height, 0));
    ours->fourcc = dmabuf.format;
    ours->modifier = dmabuf.modifier;
    std::uint32_t index = 0;
    for (const wayland::DmabufPlane& plane : dmabuf.planes)
        ours->planes.push_back(DmabufPlane{OwnedFd(::fcntl(plane.fd.get(), F_DUPFD_CLOEXEC, 0)), index++, plane.offset,
                                           plane.stride});
    return ours;
}

bool renderer_takes(Renderer& renderer, const wayland::DmabufAttributes& dmabuf) {
    // The import result serves only as a yes or no here; the imported value is not kept.
    auto imported = renderer.import_dmabuf(*dmabuf_from(dmabuf));
    if (imported) return true;
    log::warn("velmora_compositor::surface_commit", "rejecting a dmabuf the renderer cannot import",
              {log::Field::plain("format", fourcc_text(dmabuf.format) + " modifier " + std::to_string(dmabuf.modifier)),
               log::Field::plain("err", imported.error())});
    return false;
}

BufferRef ClientBuffers::of(const wayland::BufferRef& buffer) {
    wl_resource* resource = buffer.resource();
    // A null resource gives a null reference and adds nothing to the cache.
    if (resource == nullptr) return nullptr;
    auto found = buffers_.find(resource);
    if (found != buffers_.end()) return found->second;
    BufferRef made = std::make_shared<WaylandBuffer>(wayland::BufferRef(resource));
    // Cached by resource, so later lookups of the same buffer get this same wrapper.
    buffers_.emplace(resource, made);
    return made;
}

BufferRef ClientBuffers::forget(wl_resource* buffer) {
    auto found = buffers_.find(buffer);
    // An unknown buffer gives null; otherwise the cache's reference moves to the caller.
    if (found == buffers_.end()) return nullptr;
    BufferRef taken = std::move(found->second);
    buffers_.erase(found);
    return taken;
}

CallbackList frame_callbacks_of(std::vector<wayland::FrameCallback> callbacks) {
    CallbackList list;
    // Space is reserved up front; the wrappers keep the callbacks' order.
    list.reserve(callbacks.size());
    for (auto& callback : callbacks) list.push_back(std::make_unique<WaylandCallback>(std::move(callback)));
    return list;
}

FeedbackList feedbacks_of(std::vector<wayland::PresentationFeedback> feedbacks) {
    FeedbackList list;
    list.reserve(feedbacks.size());
    for (auto& feedback : feedbacks) list.push_back(std::make_unique<WaylandFeedback>(std::move(feedback)));
    return list;
}

}  // namespace velmora::compositor
