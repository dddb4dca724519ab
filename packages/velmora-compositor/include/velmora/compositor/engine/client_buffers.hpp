#pragma once
// The surfaces' side of the frame path: a client's wl_buffer, frame callbacks and presentation
// feedbacks as the frame side takes them. One ClientBuffer lives per wl_buffer from its first
// commit to its destruction, so that the engine's imports of it are known by it.
#include <map>
#include <memory>

#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/compositor/engine/frame_callbacks.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/wayland/buffer.hpp"
#include "velmora/wayland/surface.hpp"

struct wl_resource;

namespace velmora::compositor {

class ClientBuffers {
public:
    // The frame side's buffer for a wl_buffer still alive; none for one that is gone.
    BufferRef of(const wayland::BufferRef& buffer);
    // The buffer's record, taken out as the client destroys it; none when it was never
    // committed.
    BufferRef forget(wl_resource* buffer);

private:
    std::map<wl_resource*, BufferRef> buffers_;
};

// The compositor's record of a client's dmabuf, with descriptors of its own.
DmabufRef dmabuf_from(const wayland::DmabufAttributes& dmabuf);

// Whether the renderer can read a client's new dmabuf: it imports it once, without damage,
// and lets it go; a refusal is logged with the dmabuf's format.
bool renderer_takes(Renderer& renderer, const wayland::DmabufAttributes& dmabuf);

CallbackList frame_callbacks_of(std::vector<wayland::FrameCallback> callbacks);
FeedbackList feedbacks_of(std::vector<wayland::PresentationFeedback> feedbacks);

}  // namespace velmora::compositor
