#pragma once
// Steps of start-up that stand on their own.
#include <string>

#include "velmora/config/input.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/seat.hpp"

namespace velmora::compositor {

// The main thread's nice value, which launched programs are set back to.
Result<int, SysError> starting_priority();

// The display, tracing its protocol on standard error exactly when WAYLAND_DEBUG is "1" or
// "server".
Result<wayland::Display, wayland::DisplayError> create_display();

// Whether the machine has a DRM device node, without which EGL renders on none.
bool a_drm_device_is_there();

// The seat "velmora" with the configured keymap; fails with start-up's message.
Result<wayland::SeatSettings, std::string> seat_settings(const config::KeyboardConfig& keyboard);

}  // namespace velmora::compositor
