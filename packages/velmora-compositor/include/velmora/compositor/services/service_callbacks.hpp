#pragma once
// What start-up hands the desktop's services on threads of their own: callbacks that tell
// the shells through the hub's model and the outbound channel, or ask the event loop through
// the hub, and values worked out once. No callback holds two of its locks at once.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/startup/launches_handle.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor {

class ChromeHub;
struct Offered;
namespace eis {
class Eis;
}

// The telling family: the model's setter under its lock, then its message, if any, to the
// shells once the lock is let go.
std::function<void(std::vector<protocol::TrayItem>)> tell_the_chromes_the_tray(std::shared_ptr<ChromeHub> hub);
std::function<void(std::vector<protocol::Notification>)> tell_the_chromes_the_notifications(
    std::shared_ptr<ChromeHub> hub);
std::function<void(std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing>)>
tell_the_chromes_the_dialogs(std::shared_ptr<ChromeHub> hub);
std::function<void(std::vector<protocol::BoundShortcut>)> tell_the_chromes_the_shortcuts(
    std::shared_ptr<ChromeHub> hub);
std::function<void(protocol::PortalWallpaper)> tell_the_chromes_the_wallpaper(std::shared_ptr<ChromeHub> hub);

// Puts the file index's latest snapshot where the chrome connections search it.
std::function<void(std::shared_ptr<const Offered>)> tell_the_chromes_the_files(std::shared_ptr<ChromeHub> hub);

// Whether a dialog could be shown at all: some chrome connection agreed the protocol.
std::function<bool()> whether_a_shell_agreed(std::shared_ptr<ChromeHub> hub);
// The application that exported a parent window handle ("wayland:<handle>").
std::function<std::optional<std::string>(const std::string&)> find_the_parent_window_app(
    std::shared_ptr<ChromeHub> hub);
// Tells the event loop whether portal callers hold the desktop awake.
std::function<void(bool)> hold_the_desktop_awake(std::shared_ptr<ChromeHub> hub);

// Starts a notification's command (with its activation token) as a launched client.
std::function<void(std::vector<std::string>, std::string)> launch_for_the_notifications(std::string wayland_display,
                                                                                        bool scope, int priority,
                                                                                        LaunchesHandle launches);

// A variable's value; one that is not UTF-8 counts as unset.
std::optional<std::string> read_the_environment(const std::string& name);
// Where the screen-cast grants are kept in the state directory.
std::filesystem::path locate_the_cast_grants(const std::filesystem::path& state_directory);
// The PAM configuration directory without --pam-confdir.
std::filesystem::path the_default_pam_folder();
// EIS is served once: the start-up puts its handle into the hub, and a second handle breaks that.
void put_the_eis_into_the_hub(ChromeHub& hub, eis::Eis eis);
[[noreturn]] void refuse_a_second_eis(eis::Eis refused);

}  // namespace velmora::compositor
