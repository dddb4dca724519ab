#pragma once
// The portal's folder dialog for the desktop's own apps: one OpenFile call in folder mode,
// whose answer comes back as the Response signal of the request it names.
#include <string>
#include <string_view>
#include <variant>

namespace velmora::dbus {
class Connection;
}

namespace velmora::launch::folder_chooser {

struct Folder {
    std::string path;
};
struct Cancelled {};
struct Failure {
    std::string text;
};
using Outcome = std::variant<Folder, Cancelled, Failure>;

// Blocks until the user closes the dialog; `bus` is borrowed.
Outcome choose_folder(dbus::Connection& bus, std::string_view title);

// One dialog on a session-bus connection of its own, whose calls time out after 2 s.
Outcome pick_folder(std::string_view title);

}  // namespace velmora::launch::folder_chooser
