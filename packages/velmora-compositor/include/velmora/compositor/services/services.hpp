#pragma once
// What the desktop's services share. Each service stands in a folder of its own: the portal
// hub (portals/hub.hpp), the notification server and the tray.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::compositor {

// The compositor's state directory: velmora under XDG_STATE_HOME, else under .local/state in
// HOME, each only when it is an absolute path.
std::optional<std::filesystem::path> state_directory(
    const std::function<std::optional<std::string>(const std::string&)>& read);

}  // namespace velmora::compositor
