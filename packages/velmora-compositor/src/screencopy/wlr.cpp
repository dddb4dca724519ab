// wlr-screencopy: a frame sizes its monitor shot when it is made and announces the buffer;
// its one copy asks for the shot and writes it into the client's buffer.
#include <atomic>
#include <utility>

#include "replies.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/screencopy/screencopy.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::screencopy {

namespace {

constexpr const char* wlr_target = "velmora_compositor::screencopy::wlr";

// zwlr_screencopy_frame_v1.error
constexpr std::uint32_t already_used = 0;
constexpr std::uint32_t invalid_buffer = 1;

using wayland::ProtocolError;

// Failed when it was made: its copies are ignored.
class NothingToCopy final : public wayland::CopyFrame {
public:
    // Accepts and drops every copy, since failed was already sent when the frame was made.
    wayland::Checked copy(wl_resource*, bool) override { return Unit{}; }
};

// A frame sized when it is made: a copy must bring a buffer that fits that size, and only the
// first copy is carried out.
class Target final : public wayland::CopyFrame {
public:
    Target(std::shared_ptr<const Hooks> hooks, wayland::CopyFrameEvents events, std::string monitor, ShotSize size,
           std::optional<BufferRect> area)
        : hooks_(std::move(hooks)),
          events_(std::move(events)),
          monitor_(std::move(monitor)),
          size_(size),
          area_(area) {}

    wayland::Checked copy(wl_resource* buffer, bool with_damage) override {
        // exchange sets copied_ and returns the old value atomically, so of two racing copies only
        // the first goes on.
        if (copied_.exchange(true)) return fail(ProtocolError{already_used, "the frame was already copied"});
        // The check uses the size announced at creation; a later resize is caught when the shot is
        // written.
        if (!fits(buffer, size_.width, size_.height))
            return fail(ProtocolError{invalid_buffer, "the buffer is not one the frame offered"});
        auto reply = detail::write_and_answer(
            events_, wayland::SharedResource(buffer),
            [with_damage](const wayland::CopyFrameEvents& frame, Result<ShotSize, std::string> written) {
                // with_damage from the copy request is passed through to ready.
                if (written) return frame.ready(written->width, written->height, with_damage, detail::monotonic_now());
                log::debug(wlr_target, "a screencopy frame could not be copied",
                           {log::Field::plain("why", written.error())});
                frame.failed();
            });
        // area_ limits the shot to the requested part of the output, if one was given.
        hooks_->casting.send(casting::Request{casting::Request::ShootMonitor{
            .name = monitor_, .area = area_, .id = hooks_->casting.next_id(), .reply = std::move(reply)}});
        return Unit{};
    }

private:
    const std::shared_ptr<const Hooks> hooks_;
    const wayland::CopyFrameEvents events_;
    const std::string monitor_;
    const ShotSize size_;  // as the frame announced it
    const std::optional<BufferRect> area_;
    std::atomic<bool> copied_ = false;
};

}  // namespace

// Sizes the shot at once, turning a requested part of the output into an area. A missing monitor,
// missing hooks or a failing size mark the frame failed and return a frame that ignores copies.
// Otherwise the buffer size is announced and a Target holding that size is returned.
std::unique_ptr<wayland::CopyFrame> ScreenCopy::copy_frame(wayland::CopyFrameEvents frame, wl_resource* output,
                                                           const std::optional<wayland::Rect>& part) {
    std::optional<BufferRect> area;
    if (part) area = BufferRect{part->x, part->y, part->width, part->height};
    const std::optional<std::string> monitor = monitor_of(output);
    // The size starts as a failure, so a missing monitor or missing hooks falls through to the
    // failure path.
    Result<ShotSize, std::string> size = fail(std::string("the output is gone"));
    if (monitor && hooks_) size = hooks_->shot_size(*monitor, area);
    if (!size) {
        log::debug(wlr_target, "a screencopy frame with nothing to copy", {log::Field::plain("why", size.error())});
        frame.failed();
        return std::make_unique<NothingToCopy>();
    }
    frame.buffers(size->width, size->height);
    return std::make_unique<Target>(hooks_, std::move(frame), *monitor, *size, area);
}

}  // namespace velmora::compositor::screencopy
