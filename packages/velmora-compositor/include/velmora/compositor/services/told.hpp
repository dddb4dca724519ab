#pragma once
// What the event loop tells the portal thread, and the running applications the Background
// portal reports. Sending never blocks; once the portal thread is gone a notice is dropped.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/protocol/theme.hpp"

namespace velmora::compositor {

namespace told {
// The running applications changed; the Background portal signals it.
struct RunningAppsChanged {};
// The Inhibit portal's screen-saver state.
struct ScreenSaver {
    bool active = false;
};
// The Settings portal's colour scheme, which applications follow.
struct ColourScheme {
    protocol::Theme theme = protocol::Theme::Dark;
};
}  // namespace told

using Told = std::variant<told::RunningAppsChanged, told::ScreenSaver, told::ColourScheme>;

// For the log.
std::string_view told_name(const Told& notice);

// By application id: 1 running, 2 active (one of its windows has the keyboard), as the
// Background portal's interface numbers them.
struct RunningApps {
    std::map<std::string, std::uint32_t> apps;
    bool operator==(const RunningApps&) const = default;
};

// A screen's rectangle as the portals see it: x, y, width, height.
using DisplayRect = std::array<std::int32_t, 4>;

}  // namespace velmora::compositor
