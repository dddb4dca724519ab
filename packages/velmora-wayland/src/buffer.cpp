// What every kind of wl_buffer of this layer shares: finding the object behind a
// wl_buffer, its release, and telling the compositor when its client destroys it.
#include "velmora/wayland/buffer.hpp"

#include <wayland-server-protocol.h>

#include "shell_state.hpp"

namespace velmora::wayland {

// Sits on the wl_buffer's destroy signal: it marks the buffer as ours and tells the
// compositor when it goes.
struct Buffer::Marker {
    wl_listener gone{};
    Buffer* buffer = nullptr;
};

namespace {

void buffer_gone(wl_listener* listener, void*) {
    Buffer::Marker* marker = wl_container_of(listener, marker, gone);
    wl_resource* resource = marker->buffer->resource();
    wl_display* display = wl_client_get_display(wl_resource_get_client(resource));
    detail::shell_of(display)->hooks().buffer_destroyed(*marker->buffer);
}

}  // namespace

Buffer::Buffer(wl_resource* resource) : resource_(resource), marker_(std::make_unique<Marker>()) {
    marker_->buffer = this;
    marker_->gone.notify = buffer_gone;
    wl_resource_add_destroy_listener(resource, &marker_->gone);
}

// The buffer is deleted by its wl_buffer's destructor, after the destroy signal took the
// marker off the list.
Buffer::~Buffer() = default;

Buffer* Buffer::from_resource(wl_resource* resource) {
    if (resource == nullptr) return nullptr;
    wl_listener* listener = wl_resource_get_destroy_listener(resource, buffer_gone);
    if (listener == nullptr) return nullptr;
    Marker* marker = wl_container_of(listener, marker, gone);
    return marker->buffer;
}

const ShmBuffer* Buffer::as_shm() const {
    return kind() == BufferKind::shm ? static_cast<const ShmBuffer*>(this) : nullptr;
}

const SinglePixelBuffer* Buffer::as_single_pixel() const {
    return kind() == BufferKind::single_pixel ? static_cast<const SinglePixelBuffer*>(this) : nullptr;
}

const DmabufBuffer* Buffer::as_dmabuf() const {
    return kind() == BufferKind::dmabuf ? static_cast<const DmabufBuffer*>(this) : nullptr;
}

DmabufBuffer::DmabufBuffer(wl_resource* resource, DmabufAttributes attributes)
    : Buffer(resource), attributes_(std::move(attributes)) {}

void Buffer::release() { wl_buffer_send_release(resource_); }

void BufferRef::release() {
    if (wl_resource* buffer = buffer_.get()) wl_buffer_send_release(buffer);
    buffer_.reset();
}

}  // namespace velmora::wayland
