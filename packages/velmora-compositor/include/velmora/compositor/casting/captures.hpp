#pragma once
// Displays and browser windows the engine captures for casts and shots: what captures for the
// pipeline, and the running display captures, one per display however many need it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/casting/region.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::casting {

// Whatever captures displays and browser windows: the engine, or the test pattern. Frames
// come back later through the loop, each with its capture's handle and a token.
class Capturer {
public:
    virtual ~Capturer() = default;
    virtual Result<std::uint32_t, std::string> start(std::int64_t display, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t rate) = 0;
    virtual Result<std::uint32_t, std::string> start_browser_window(const std::string& window, std::uint32_t rate) = 0;
    virtual void resize(std::uint32_t handle, std::uint32_t width, std::uint32_t height) = 0;
    // The handle is dead afterwards.
    virtual void stop(std::uint32_t handle) = 0;
    // Hands one captured frame back to whoever sent it.
    virtual void release(std::uint32_t handle, std::uint64_t token) = 0;
};

namespace captures {

// The rate every capture is asked for.
inline constexpr std::uint32_t rate = 60;

// A captured image that outlives the engine's frame (packed pixels) or holds it (a texture),
// with the rectangle of the frame where the picture lies.
struct Frame {
    std::shared_ptr<const gpu::Snapshot> image;
    bool holds_engine_buffer = false;
    BufferRect content;
};

// The newest frame of a capture, and the token of the engine frame it still holds.
struct Kept {
    std::optional<std::uint64_t> held;
    std::optional<Frame> frame;

    // Takes `fresh` in: the engine frame goes back at once unless the image holds it, and the
    // frame it replaces goes back now.
    void replace(std::uint32_t handle, std::uint64_t token, Frame fresh, Capturer& capturer);
};

// One display capture, by display id.
struct Running {
    Kept kept;
    std::set<StreamId> owners;  // casts and desk shots, which share one id space
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t handle = 0;
};

// A display to capture at a pixel size.
struct Wanted {
    std::int64_t display = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Wanted&) const = default;
};

// The sizes at which the displays under a layout's pieces are captured: each piece's screen
// in device pixels, in piece order (duplicates stay); pieces of a missing screen give none.
std::vector<Wanted> wanted(std::span<const region::Screen> screens, std::span<const region::Piece> pieces);

}  // namespace captures

class Captures {
public:
    // Makes `owner` hold exactly the wanted captures: joins or starts each (resizing a running
    // one for all its owners), then lets go of the others. On a refused start the owner holds
    // nothing and the capturer's text comes back.
    Result<Unit, std::string> show(StreamId owner, std::span<const captures::Wanted> wanted, Capturer& capturer);
    // Removes the owner everywhere, stopping the captures nobody else holds.
    void forget(StreamId owner, Capturer& capturer);
    // Who holds the display's capture; empty when it is not captured.
    std::vector<StreamId> streams_of(std::int64_t display) const;

    const captures::Running* find(std::int64_t display) const;
    // The capture with that handle, with its display id.
    std::optional<std::pair<std::int64_t, captures::Running*>> by_handle(std::uint32_t handle);
    const std::map<std::int64_t, captures::Running>& running() const { return running_; }

private:
    std::map<std::int64_t, captures::Running> running_;
};

}  // namespace velmora::compositor::casting
