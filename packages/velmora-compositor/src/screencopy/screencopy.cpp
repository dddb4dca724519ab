// ext-image-copy-capture: sessions on a monitor announce the one buffer they take, and each
// frame's capture is one monitor shot written into it.
#include "velmora/compositor/screencopy/screencopy.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "replies.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::screencopy {

namespace {

constexpr const char* target = "velmora_compositor::screencopy";

// ext_image_copy_capture_manager_v1.options: paint_cursors, which has no effect here.
constexpr std::uint32_t known_options = 1;
// Any option bit outside known_options is refused with this error.
constexpr std::uint32_t invalid_option = 1;
// ext_image_copy_capture_session_v1.error
constexpr std::uint32_t duplicate_frame = 1;
// ext_image_copy_capture_frame_v1.error
constexpr std::uint32_t no_buffer = 1;
constexpr std::uint32_t invalid_buffer_damage = 2;
constexpr std::uint32_t already_captured = 3;

using wayland::CaptureFailure;
using wayland::ProtocolError;

// Shared by a session object and its frame, which may outlive it.
struct SessionState {
    SessionState(std::optional<std::string> monitor, wayland::CaptureSessionEvents events,
                 std::shared_ptr<const Hooks> hooks)
        : monitor(std::move(monitor)), events(std::move(events)), hooks(std::move(hooks)) {}

    // An empty monitor means the session has nothing to capture; its frames fail as stopped.
    const std::optional<std::string> monitor;
    const wayland::CaptureSessionEvents events;
    const std::shared_ptr<const Hooks> hooks;
    // Guards size and framed, which the session and its frames both read and write.
    std::mutex mutex;
    ShotSize size;        // as buffer_size last announced it
    bool framed = false;  // a frame object exists
};

// The size is recorded before it is announced, so shoot compares against what the client was told.
// The event is sent outside the lock.
void constrain(SessionState& session, ShotSize size) {
    {
        std::lock_guard lock(session.mutex);
        session.size = size;
    }
    session.events.constraints(size.width, size.height);
}

ProtocolError captured_already() { return {already_captured, "the frame was already captured"}; }

// One capture per frame: buffers may be attached and damaged until capture, after which every call
// fails with already_captured.
class Frame final : public wayland::CaptureFrame {
public:
    Frame(std::shared_ptr<SessionState> session, wayland::CaptureFrameEvents events)
        : session_(std::move(session)), events_(std::move(events)) {}

    // Clears framed so the session may create a new frame once this one is destroyed; the shared
    // SessionState keeps this safe even if the session went first.
    ~Frame() override {
        std::lock_guard lock(session_->mutex);
        session_->framed = false;
    }

    wayland::Checked attach_buffer(wl_resource* buffer) override {
        std::lock_guard lock(mutex_);
        if (captured_) return fail(captured_already());
        // A later attach replaces the buffer attached earlier.
        buffer_ = wayland::SharedResource(buffer);
        return Unit{};
    }

    wayland::Checked damage_buffer(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
        std::lock_guard lock(mutex_);
        if (captured_) return fail(captured_already());
        // Only empty sizes and negative starts are refused; a rectangle reaching past the buffer's
        // far edge is accepted.
        if (height <= 0 || width <= 0 || x < 0 || y < 0)
            return fail(ProtocolError{invalid_buffer_damage, "damage must have a size and start inside the buffer"});
        // Every copy is a whole frame.
        return Unit{};
    }

    // captured_ is set and the buffer taken under the lock, and shoot runs after the lock is
    // released.
    wayland::Checked capture() override {
        wayland::SharedResource buffer;
        {
            std::lock_guard lock(mutex_);
            if (captured_) return fail(captured_already());
            if (!buffer_) return fail(ProtocolError{no_buffer, "captured with no buffer attached"});
            captured_ = true;
            buffer = *buffer_;
        }
        shoot(std::move(buffer));
        return Unit{};
    }

private:
    void shoot(wayland::SharedResource buffer) {
        SessionState& session = *session_;
        // A session without a monitor or hooks fails its frame as stopped.
        if (!session.monitor || !session.hooks) return events_.failed(CaptureFailure::stopped);
        const Hooks& hooks = *session.hooks;
        // The size is asked again at capture time, since the monitor may have resized or gone
        // since it was announced.
        auto size = hooks.shot_size(*session.monitor, std::nullopt);
        if (!size) {
            log::debug(target, "a captured monitor is gone",
                       {log::Field::plain("why", size.error()), log::Field::text("monitor", *session.monitor)});
            // A vanished monitor stops the whole session as well as failing this frame.
            session.events.stopped();
            return events_.failed(CaptureFailure::stopped);
        }
        ShotSize announced;
        {
            std::lock_guard lock(session.mutex);
            announced = session.size;
        }
        // A size that differs from the last announced one sends new constraints and fails the
        // frame with buffer_constraints, so the client can reallocate and capture on a new frame.
        if (announced != *size) {
            constrain(session, *size);
            return events_.failed(CaptureFailure::buffer_constraints);
        }
        // The buffer must also match the current size exactly, as fits demands.
        if (!fits(buffer.live(), size->width, size->height)) return events_.failed(CaptureFailure::buffer_constraints);
        // This reply runs when the shot arrives, answering ready with a monotonic timestamp, or
        // failed as unknown.
        auto reply = detail::write_and_answer(
            events_, std::move(buffer),
            [](const wayland::CaptureFrameEvents& frame, Result<ShotSize, std::string> written) {
                if (written) return frame.ready(written->width, written->height, detail::monotonic_now());
                log::debug(target, "a capture frame could not be copied", {log::Field::plain("why", written.error())});
                frame.failed(CaptureFailure::unknown);
            });
        // The whole monitor is requested over the casting channel under a fresh id.
        hooks.casting.send(casting::Request{casting::Request::ShootMonitor{
            .name = *session.monitor, .area = std::nullopt, .id = hooks.casting.next_id(), .reply = std::move(reply)}});
    }

    const std::shared_ptr<SessionState> session_;
    const wayland::CaptureFrameEvents events_;
    std::mutex mutex_;
    std::optional<wayland::SharedResource> buffer_;  // the last one attached
    // Set once by capture and never cleared.
    bool captured_ = false;
};

class Session final : public wayland::CaptureSession {
public:
    explicit Session(std::shared_ptr<SessionState> state) : state_(std::move(state)) {}

    // Creating a second frame while one still lives is a duplicate_frame error; framed is cleared
    // only by Frame's destructor.
    Result<std::unique_ptr<wayland::CaptureFrame>, ProtocolError> create_frame(
        wayland::CaptureFrameEvents frame) override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->framed) return fail(ProtocolError{duplicate_frame, "a session has one frame at a time"});
            state_->framed = true;
        }
        return std::unique_ptr<wayland::CaptureFrame>(std::make_unique<Frame>(state_, std::move(frame)));
    }

private:
    std::shared_ptr<SessionState> state_;
};

// Formats the value as lowercase hex; for example, 5 gives 0x5, and sixteen characters hold any
// 32-bit value.
std::string in_hexadecimal(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

// Returns empty when there are no hooks or no monitor_of hook.
std::optional<std::string> ScreenCopy::monitor_of(wl_resource* output) {
    if (!hooks_ || !hooks_->monitor_of) return std::nullopt;
    return hooks_->monitor_of(output);
}

Result<std::unique_ptr<wayland::CaptureSession>, ProtocolError> ScreenCopy::open_session(
    wayland::CaptureSessionEvents events, const std::optional<std::string>& monitor, std::uint32_t options) {
    // For example, options 3 has bit 2 outside known_options 1, so it is refused and reported as
    // 0x3.
    if ((options & ~known_options) != 0)
        return fail(ProtocolError{invalid_option, "unknown capture options " + in_hexadecimal(options)});
    auto state = std::make_shared<SessionState>(monitor, std::move(events), hooks_);
    // A session that cannot capture is still created but told at once that it is stopped, rather
    // than failing the request.
    if (!monitor || !hooks_) {
        state->events.stopped();
    } else if (auto size = hooks_->shot_size(*monitor, std::nullopt); !size) {
        log::debug(target, "a capture session of a monitor with nothing to capture",
                   {log::Field::plain("why", size.error())});
        state->events.stopped();
    } else {
        // A monitor with a size announces it as the session's buffer constraints.
        constrain(*state, *size);
    }
    return std::unique_ptr<wayland::CaptureSession>(std::make_unique<Session>(std::move(state)));
}

}  // namespace velmora::compositor::screencopy
