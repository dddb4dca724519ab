// Copies of outputs into client buffers: zwlr_screencopy_manager_v1, for privileged clients.
// A frame keeps the compositor's state for it and announces only shared-memory buffers.
#include "wlr-screencopy-unstable-v1-server-protocol.h"

#include <memory>
#include <utility>

#include "resource.hpp"
#include "screen_copy_impl.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

using Handler = detail::ScreenCopyHandle;
using FrameState = std::unique_ptr<CopyFrame>;

constexpr uint32_t shm_argb8888 = 0;
constexpr uint32_t shm_xrgb8888 = 1;
// Version 1 frames are told no flags: their image is never y-inverted.
constexpr uint32_t flags_since = 2;

void copy(wl_resource* frame, wl_resource* buffer, bool with_damage) {
    CopyFrame* state = static_cast<FrameState*>(wl_resource_get_user_data(frame))->get();
    if (state == nullptr) return;
    if (auto checked = state->copy(buffer, with_damage); !checked)
        wl_resource_post_error(frame, checked.error().code, "%s", checked.error().message.c_str());
}

const struct zwlr_screencopy_frame_v1_interface frame_implementation = {
    .copy = [](wl_client*, wl_resource* frame, wl_resource* buffer) { copy(frame, buffer, false); },
    .destroy = detail::destroy_request,
    .copy_with_damage = [](wl_client*, wl_resource* frame, wl_resource* buffer) { copy(frame, buffer, true); },
};

void capture(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* output, const std::optional<Rect>& part,
             const char* request) {
    const Handler& handler = *static_cast<const Handler*>(wl_resource_get_user_data(manager));
    if (!handler) return detail::not_served(manager, request);
    wl_resource* resource =
        detail::make_resource(client, zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
    if (resource == nullptr) return;
    // The state is in place before the handler can send the frame anything.
    auto* state = new FrameState();
    detail::implement(resource, &frame_implementation, std::unique_ptr<FrameState>(state));
    *state = handler->copy_frame(CopyFrameEvents(resource), output, part);
}

const struct zwlr_screencopy_manager_v1_interface wlr_screencopy_implementation = {
    .capture_output =
        [](wl_client* client, wl_resource* manager, uint32_t id, int32_t, wl_resource* output) {
            capture(client, manager, id, output, std::nullopt, "zwlr_screencopy_manager_v1.capture_output");
        },
    .capture_output_region =
        [](wl_client* client, wl_resource* manager, uint32_t id, int32_t, wl_resource* output, int32_t x, int32_t y,
           int32_t width, int32_t height) {
            capture(client, manager, id, output, Rect{x, y, width, height},
                    "zwlr_screencopy_manager_v1.capture_output_region");
        },
    .destroy = detail::destroy_request,
};

}  // namespace

CopyFrameEvents::CopyFrameEvents(wl_resource* frame)
    : target_(frame), version_(static_cast<uint32_t>(wl_resource_get_version(frame))) {}

void CopyFrameEvents::buffers(uint32_t width, uint32_t height) const {
    wl_resource* frame = target_.live();
    if (frame == nullptr) return;
    const uint32_t stride = width * 4;
    zwlr_screencopy_frame_v1_send_buffer(frame, shm_argb8888, width, height, stride);
    if (version_ < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) return;
    zwlr_screencopy_frame_v1_send_buffer(frame, shm_xrgb8888, width, height, stride);
    zwlr_screencopy_frame_v1_send_buffer_done(frame);
}

void CopyFrameEvents::ready(uint32_t width, uint32_t height, bool with_damage, timespec presented) const {
    wl_resource* frame = target_.live();
    if (frame == nullptr) return;
    if (version_ >= flags_since) zwlr_screencopy_frame_v1_send_flags(frame, 0);
    if (with_damage) zwlr_screencopy_frame_v1_send_damage(frame, 0, 0, width, height);
    const auto seconds = static_cast<uint64_t>(presented.tv_sec);
    zwlr_screencopy_frame_v1_send_ready(frame, static_cast<uint32_t>(seconds >> 32), static_cast<uint32_t>(seconds),
                                        static_cast<uint32_t>(presented.tv_nsec));
}

void CopyFrameEvents::failed() const {
    if (wl_resource* frame = target_.live()) zwlr_screencopy_frame_v1_send_failed(frame);
}

Global screencopy_global(Display& display, std::shared_ptr<ScreenCopyHandler> handler) {
    return detail::screen_copy_global(display, zwlr_screencopy_manager_v1_interface, 3, wlr_screencopy_implementation,
                                      std::move(handler));
}

}  // namespace velmora::wayland
