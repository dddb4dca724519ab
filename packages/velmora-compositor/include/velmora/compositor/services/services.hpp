#pragma once
// The notification server and the tray host as start-up hands them their callbacks. Their bus
// threads are not here yet: each holds what it is given, keeps one listener per role and
// states its current value to it once, as the real ones do. The portal hub is portals/hub.hpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/portals/hub.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor {

// The compositor's state directory: velmora under XDG_STATE_HOME, else under .local/state in
// HOME, each only when it is an absolute path.
std::optional<std::filesystem::path> state_directory(
    const std::function<std::optional<std::string>(const std::string&)>& read);

// Starts a command for the notification server, with the activation token it minted.
using Launcher = std::function<void(std::vector<std::string> command, std::string token)>;

class NotificationServer {
public:
    using Listener = std::function<void(std::vector<protocol::Notification>)>;

    NotificationServer(std::vector<std::filesystem::path> data_dirs, std::optional<std::string> icon_theme,
                       Launcher launch);
    // Called at once with the notifications shown now, then at every change.
    void listen(Listener listener);

    // Posted to the notification thread; nothing comes back.
    void dismiss(std::vector<std::uint32_t> ids) const;
    // The token is handed to the application with the action, to raise its window with.
    void invoke(std::uint32_t id, std::string action, std::string token) const;
    void reply(std::uint32_t id, std::string text) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class TrayHost {
public:
    using Listener = std::function<void(std::vector<protocol::TrayItem>)>;
    TrayHost(std::vector<std::filesystem::path> data_dirs, std::optional<std::string> icon_theme, Listener listener);

    // Posted to the tray thread; nothing comes back.
    void activate(std::string id, protocol::TrayAction action) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmora::compositor
