// Copies of capture sources into client buffers: ext_image_copy_capture_manager_v1, for
// privileged clients. Sessions and frames keep the compositor's state for them; a cursor
// session only opens a session without a display.
#include "ext-image-copy-capture-v1-server-protocol.h"

#include <memory>
#include <utility>

#include "resource.hpp"
#include "screen_copy_impl.hpp"
#include "velmora/invariant.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

using Handler = detail::ScreenCopyHandle;
// Empty when the request that made the object was refused.
using SessionState = std::unique_ptr<CaptureSession>;
using FrameState = std::unique_ptr<CaptureFrame>;

constexpr uint32_t shm_argb8888 = 0;
constexpr uint32_t shm_xrgb8888 = 1;
constexpr uint32_t transform_normal = 0;

void post(wl_resource* resource, const ProtocolError& error) {
    wl_resource_post_error(resource, error.code, "%s", error.message.c_str());
}

void posted_on_failure(wl_resource* resource, const Checked& checked) {
    if (!checked) post(resource, checked.error());
}

CaptureFrame* frame_of(wl_resource* frame) { return static_cast<FrameState*>(wl_resource_get_user_data(frame))->get(); }

const struct ext_image_copy_capture_frame_v1_interface frame_implementation = {
    .destroy = detail::destroy_request,
    .attach_buffer =
        [](wl_client*, wl_resource* frame, wl_resource* buffer) {
            if (CaptureFrame* state = frame_of(frame)) posted_on_failure(frame, state->attach_buffer(buffer));
        },
    .damage_buffer =
        [](wl_client*, wl_resource* frame, int32_t x, int32_t y, int32_t width, int32_t height) {
            if (CaptureFrame* state = frame_of(frame))
                posted_on_failure(frame, state->damage_buffer(x, y, width, height));
        },
    .capture =
        [](wl_client*, wl_resource* frame) {
            if (CaptureFrame* state = frame_of(frame)) posted_on_failure(frame, state->capture());
        },
};

void create_frame(wl_client* client, wl_resource* session, uint32_t id) {
    wl_resource* resource = detail::make_resource(client, ext_image_copy_capture_frame_v1_interface, 1, id);
    if (resource == nullptr) return;
    FrameState state;
    if (CaptureSession* owner = static_cast<SessionState*>(wl_resource_get_user_data(session))->get()) {
        auto made = owner->create_frame(CaptureFrameEvents(resource));
        if (made)
            state = std::move(made).value();
        else
            post(session, made.error());
    }
    detail::implement(resource, &frame_implementation, std::make_unique<FrameState>(std::move(state)));
}

const struct ext_image_copy_capture_session_v1_interface session_implementation = {
    .create_frame = create_frame,
    .destroy = detail::destroy_request,
};

// A new session object; the manager hears the handler's refusal.
void open_session(wl_client* client, wl_resource* manager, const Handler& handler, uint32_t id,
                  const std::optional<std::string>& monitor, uint32_t options) {
    wl_resource* resource = detail::make_resource(client, ext_image_copy_capture_session_v1_interface, 1, id);
    if (resource == nullptr) return;
    // The state is in place before the handler can send the session anything.
    auto* state = new SessionState();
    detail::implement(resource, &session_implementation, std::unique_ptr<SessionState>(state));
    auto opened = handler->open_session(CaptureSessionEvents(resource), monitor, options);
    if (opened)
        *state = std::move(opened).value();
    else
        post(manager, opened.error());
}

const struct ext_image_copy_capture_cursor_session_v1_interface cursor_session_implementation = {
    .destroy = detail::destroy_request,
    .get_capture_session =
        [](wl_client* client, wl_resource* cursor_session, uint32_t id) {
            const Handler& handler = *static_cast<const Handler*>(wl_resource_get_user_data(cursor_session));
            open_session(client, cursor_session, handler, id, std::nullopt, 0);
        },
};

const struct ext_image_copy_capture_manager_v1_interface ext_image_copy_capture_implementation = {
    .create_session =
        [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource* source, uint32_t options) {
            const Handler& handler = *static_cast<const Handler*>(wl_resource_get_user_data(manager));
            if (!handler) return detail::not_served(manager, "ext_image_copy_capture_manager_v1.create_session");
            // Only the output source manager makes sources here.
            const auto* made_by = static_cast<const detail::CaptureSource*>(wl_resource_get_user_data(source));
            check(made_by != nullptr, "a source");
            open_session(client, manager, handler, id, made_by->monitor, options);
        },
    .create_pointer_cursor_session =
        [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource*, wl_resource*) {
            const Handler& handler = *static_cast<const Handler*>(wl_resource_get_user_data(manager));
            if (!handler)
                return detail::not_served(manager, "ext_image_copy_capture_manager_v1.create_pointer_cursor_session");
            wl_resource* resource =
                detail::make_resource(client, ext_image_copy_capture_cursor_session_v1_interface, 1, id);
            if (resource != nullptr)
                detail::implement(resource, &cursor_session_implementation, std::make_unique<Handler>(handler));
        },
    .destroy = detail::destroy_request,
};

}  // namespace

void CaptureSessionEvents::constraints(uint32_t width, uint32_t height) const {
    wl_resource* session = target_.live();
    if (session == nullptr) return;
    ext_image_copy_capture_session_v1_send_buffer_size(session, width, height);
    ext_image_copy_capture_session_v1_send_shm_format(session, shm_argb8888);
    ext_image_copy_capture_session_v1_send_shm_format(session, shm_xrgb8888);
    ext_image_copy_capture_session_v1_send_done(session);
}

void CaptureSessionEvents::stopped() const {
    if (wl_resource* session = target_.live()) ext_image_copy_capture_session_v1_send_stopped(session);
}

void CaptureFrameEvents::ready(uint32_t width, uint32_t height, timespec presented) const {
    wl_resource* frame = target_.live();
    if (frame == nullptr) return;
    const auto seconds = static_cast<uint64_t>(presented.tv_sec);
    ext_image_copy_capture_frame_v1_send_transform(frame, transform_normal);
    ext_image_copy_capture_frame_v1_send_damage(frame, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
    ext_image_copy_capture_frame_v1_send_presentation_time(frame, static_cast<uint32_t>(seconds >> 32),
                                                           static_cast<uint32_t>(seconds),
                                                           static_cast<uint32_t>(presented.tv_nsec));
    ext_image_copy_capture_frame_v1_send_ready(frame);
}

void CaptureFrameEvents::failed(CaptureFailure reason) const {
    if (wl_resource* frame = target_.live())
        ext_image_copy_capture_frame_v1_send_failed(frame, static_cast<uint32_t>(reason));
}

Global image_copy_capture_global(Display& display, std::shared_ptr<ScreenCopyHandler> handler) {
    return detail::screen_copy_global(display, ext_image_copy_capture_manager_v1_interface, 1, ext_image_copy_capture_implementation,
                                      std::move(handler));
}

}  // namespace velmora::wayland
