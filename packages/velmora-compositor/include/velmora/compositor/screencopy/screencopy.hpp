#pragma once
// Screen copy for privileged clients: ext-image-copy-capture sessions and wlr-screencopy
// frames, each copy one monitor shot asked of the cast service and written into the
// client's shared-memory buffer. Everything runs on the event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/result.hpp"
#include "velmora/wayland/screen_copy.hpp"

struct wl_resource;

namespace velmora::compositor::screencopy {

// The pixel size of a monitor shot.
struct ShotSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ShotSize&) const = default;
};

// What screen copy needs of the rest of the compositor.
struct Hooks {
    // The display behind a client's wl_output; none once it is withdrawn, or for a foreign object.
    std::function<std::optional<std::string>(wl_resource* output)> monitor_of;
    // The size a shot of the monitor (or of a part of it) will have over the current screens,
    // or why there is nothing to shoot.
    std::function<Result<ShotSize, std::string>(const std::string& monitor, const std::optional<BufferRect>& part)>
        shot_size;
    // The compositor's own handle, for ShootMonitor.
    casting::Casting casting;
};

// Whether the buffer can take a shot of this size: shared memory, ARGB8888 or XRGB8888,
// exactly that size, rows of width × 4 bytes.
bool fits(wl_resource* buffer, std::uint32_t width, std::uint32_t height);

// Writes the shot's image, unchanged, into the buffer (nullptr once the client destroyed
// it); the size written, or why nothing was.
Result<ShotSize, std::string> copied(wl_resource* buffer, Result<casting::shots::Desk, std::string> shot);

// The handler of the screen-copy globals. Until it is served, no wl_output has a monitor
// behind it, so every session stops and every frame fails.
class ScreenCopy final : public wayland::ScreenCopyHandler {
public:
    void serve(Hooks hooks) { hooks_ = std::make_shared<Hooks>(std::move(hooks)); }

    std::optional<std::string> monitor_of(wl_resource* output) override;
    Result<std::unique_ptr<wayland::CaptureSession>, wayland::ProtocolError> open_session(
        wayland::CaptureSessionEvents session, const std::optional<std::string>& monitor,
        std::uint32_t options) override;
    std::unique_ptr<wayland::CopyFrame> copy_frame(wayland::CopyFrameEvents frame, wl_resource* output,
                                                   const std::optional<wayland::Rect>& part) override;

private:
    std::shared_ptr<const Hooks> hooks_;
};

}  // namespace velmora::compositor::screencopy
