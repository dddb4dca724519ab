#pragma once
// Copies of displays into clients' buffers, through ext_output_image_capture_source_manager_v1
// with ext_image_copy_capture_manager_v1, and through zwlr_screencopy_manager_v1. This layer
// speaks the protocols; the compositor decides, through a ScreenCopyHandler and the states it
// hands back, which an object keeps and drops with itself. Everything runs on the display's
// event-loop thread.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "velmora/result.hpp"
#include "velmora/wayland/geometry.hpp"
#include "velmora/wayland/weak_resource.hpp"

struct wl_resource;

namespace velmora::wayland {

// A protocol error for the object whose request broke a rule; the client is then ended.
struct ProtocolError {
    uint32_t code = 0;
    std::string message;
};
using Checked = Result<Unit, ProtocolError>;

// ext_image_copy_capture_frame_v1.failure_reason
enum class CaptureFailure : uint32_t { unknown = 0, buffer_constraints = 1, stopped = 2 };

// A protocol object held by every copy of the handle, which may outlive it: live() is
// nullptr once the client destroyed it, so what is sent then goes nowhere.
class SharedResource {
public:
    SharedResource() = default;
    explicit SharedResource(wl_resource* resource) : resource_(std::make_shared<WeakResource>(resource)) {}
    wl_resource* live() const { return resource_ ? resource_->get() : nullptr; }

private:
    std::shared_ptr<WeakResource> resource_;
};

// An ext_image_copy_capture_session_v1.
class CaptureSessionEvents {
public:
    explicit CaptureSessionEvents(wl_resource* session) : target_(session) {}
    // buffer_size, shm_format argb8888, shm_format xrgb8888, done
    void constraints(uint32_t width, uint32_t height) const;
    void stopped() const;

private:
    SharedResource target_;
};

// An ext_image_copy_capture_frame_v1.
class CaptureFrameEvents {
public:
    explicit CaptureFrameEvents(wl_resource* frame) : target_(frame) {}
    bool alive() const { return target_.live() != nullptr; }
    // transform normal, damage over the whole buffer, presentation_time, ready
    void ready(uint32_t width, uint32_t height, timespec presented) const;
    void failed(CaptureFailure reason) const;

private:
    SharedResource target_;
};

// A zwlr_screencopy_frame_v1.
class CopyFrameEvents {
public:
    explicit CopyFrameEvents(wl_resource* frame);
    uint32_t version() const { return version_; }
    bool alive() const { return target_.live() != nullptr; }
    // What a buffer must be: from version 3 argb8888 and xrgb8888 then buffer_done, before
    // that argb8888 alone; always width × 4 bytes a row.
    void buffers(uint32_t width, uint32_t height) const;
    // flags(0) from version 2, the whole frame as damage when asked, then ready.
    void ready(uint32_t width, uint32_t height, bool with_damage, timespec presented) const;
    void failed() const;

private:
    SharedResource target_;
    uint32_t version_;
};

class CaptureFrame {
public:
    virtual ~CaptureFrame() = default;
    virtual Checked attach_buffer(wl_resource* buffer) = 0;
    virtual Checked damage_buffer(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual Checked capture() = 0;
};

class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    // The new frame's state, or the error for the session.
    virtual Result<std::unique_ptr<CaptureFrame>, ProtocolError> create_frame(CaptureFrameEvents frame) = 0;
};

class CopyFrame {
public:
    virtual ~CopyFrame() = default;
    // copy (with_damage false) and copy_with_damage (true).
    virtual Checked copy(wl_resource* buffer, bool with_damage) = 0;
};

class ScreenCopyHandler {
public:
    virtual ~ScreenCopyHandler() = default;
    // The display behind a client's wl_output: none once its output is withdrawn, or for an
    // object that is not one of this display's outputs.
    virtual std::optional<std::string> monitor_of(wl_resource* output) = 0;
    // create_session (with the source's monitor and the client's options) and a cursor
    // session's get_capture_session (no monitor, no options); an error goes to the manager.
    virtual Result<std::unique_ptr<CaptureSession>, ProtocolError> open_session(
        CaptureSessionEvents session, const std::optional<std::string>& monitor, uint32_t options) = 0;
    // capture_output (no part) and capture_output_region; overlay_cursor is not passed on.
    virtual std::unique_ptr<CopyFrame> copy_frame(CopyFrameEvents frame, wl_resource* output,
                                                  const std::optional<Rect>& part) = 0;
};

}  // namespace velmora::wayland
