#pragma once
// The publish step of a commit that attached a new buffer: a window's frame goes to the
// engine and to the casts that follow the window, numbered for the shell while moves of
// popups are held; the chrome's frame is only noted. Every publish feeds the hub's frame
// timings, and the client's buffer is released at once unless the engine keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/engine/frame_publishing.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/surface_commit.hpp"
#include "velmora/wayland/buffer.hpp"

namespace velmora::compositor {

// A window's committed frame as the commit path hands it over.
struct WindowFrame {
    BufferRef buffer;
    // As recorded in the window's last buffer by this commit.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;
    surface_commit::Mapping mapping;
    // The commit's damage in buffer pixels.
    std::optional<BufferRect> damage;
    surface_commit::Answer answer;
};

surface_commit::Published publish(Frames& frames, ChromeHub& hub, const std::string& app_id, const WindowFrame& frame);

// A window is cast from now on: its casts read the frame it committed last, however long
// ago; a frame that cannot be read fails them as a commit's would.
void shoot_for_a_new_cast(Frames& frames, const std::string& app_id);

// The chrome's frame: its size and kind are logged when they change, and the buffer is
// released.
void publish_chrome_frame(Frames& frames, ChromeHub& hub, wayland::BufferRef buffer, std::int32_t scale,
                          std::optional<wayland::Size> destination);

}  // namespace velmora::compositor
