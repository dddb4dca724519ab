#pragma once
// What the compositor's side tells the portal thread, one notice at a time on an unbounded
// channel, and the running applications the Background portal reports. Sending never blocks;
// once the portal thread is gone a notice is dropped without a word.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/compositor/portals/appearance.hpp"
#include "velmora/config/general.hpp"
#include "velmora/config/theme.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

namespace told {
// The desktop switched between dark and light.
struct Scheme {
    config::ThemeMode mode = config::ThemeMode::dark;
};
// A reloaded theme section.
struct Appearance {
    portals::settings::Appearance appearance;
};
// The screens went dark, or the desk is not open.
struct Screensaver {
    bool active = false;
};
// A reloaded lockdown section.
struct Lockdown {
    config::LockdownConfig flags;
};
// The backend a session belongs to, whose words and log a failure to end it takes.
enum class SessionPortal { ScreenCast, RemoteDesktop, InputCapture };
// The shell stopped a portal session.
struct SessionStopped {
    std::string session_handle;
    SessionPortal portal = SessionPortal::ScreenCast;
};
// The clipboard has a new owner; `session` when a portal session's offer became it.
struct SelectionOwner {
    std::vector<std::string> mime_types;
    std::optional<std::string> session;
};
// A client pastes the clipboard that `session` offers: its application writes into `fd`.
struct Paste {
    std::string session;
    std::string mime_type;
    OwnedFd fd;
};
// The displays moved: the input-capture zones are numbered anew.
struct ZoneSet {
    std::uint32_t zone_set = 0;
};
// An input capture activated at a barrier.
struct Activated {
    std::string session_handle;
    double x = 0;
    double y = 0;
    std::uint32_t activation_id = 0;
    std::uint32_t barrier_id = 0;
};
// The running applications changed.
struct AppsChanged {};
}  // namespace told

// A struct rather than an alias, so that what only passes notices on can declare it without
// the notices' own headers.
struct Told : std::variant<told::Scheme, told::Appearance, told::Screensaver, told::Lockdown, told::SessionStopped,
                           told::SelectionOwner, told::Paste, told::ZoneSet, told::Activated, told::AppsChanged> {
    using variant::variant;
};

// For the log.
std::string_view told_name(const Told& notice);

// By application id: 1 running, 2 active (one of its windows has the keyboard), as the
// Background portal's interface numbers them.
struct RunningApps {
    std::map<std::string, std::uint32_t> apps;
    bool operator==(const RunningApps&) const = default;
};

}  // namespace velmora::compositor
