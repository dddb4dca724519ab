#pragma once
// Telling the session which desktop runs: the bus's activation environment and the systemd
// user manager's both get XDG_CURRENT_DESKTOP and WAYLAND_DISPLAY, and a portal front end
// that started under another desktop's name is restarted once, so that it routes here.
// Every failure is logged at debug level and passed over.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/dbus/connection.hpp"

namespace velmora::compositor::portals {

// Ordered (name, value) pairs; empty when the compositor runs inside another Wayland session.
using ActivationEnvironment = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* desktop_name = "velmora";

// The two pairs, or none when `own_wayland_display` is set and not empty (nested).
ActivationEnvironment activation_environment(const std::string& apps_display,
                                             const std::optional<std::string>& own_wayland_display);

// Blocks on each reply; runs once, before the portal's name is requested.
void say_which_desktop(dbus::Connection& connection, const ActivationEnvironment& environment);

// Whether a process environment (NUL-separated entries) names this desktop in any
// XDG_CURRENT_DESKTOP entry, desktop names compared without ASCII case.
bool started_under_this_desktop(std::string_view environ_bytes);

}  // namespace velmora::compositor::portals
