#pragma once
// Where start-up finds the desktop's services: the portal hub (portals/hub.hpp), the
// notification server and the tray, each in a folder of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/tray/tray.hpp"

namespace velmora::compositor {

// The compositor's state directory: velmora under XDG_STATE_HOME, else under .local/state in
// HOME, each only when it is an absolute path.
std::optional<std::filesystem::path> state_directory(
    const std::function<std::optional<std::string>(const std::string&)>& read);

}  // namespace velmora::compositor
