#pragma once
// The portal's folder dialog for the desktop's own apps: one OpenFile call in folder mode,
// whose answer comes back as the Response signal of the request it names.
#include <string>
#include <string_view>
#include <variant>

#include "velmora/dbus/variant.hpp"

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

// Blocks until the user closes the dialog; `bus` is borrowed. Only a Response sent by the
// connection that answered OpenFile counts: any other peer could name the folder otherwise.
// The folder's path is bytes as the URI spelled them, not necessarily UTF-8.
Outcome choose_folder(dbus::Connection& bus, std::string_view title);

// The folder of a Response's results that say the user chose: the first of "uris", which
// must be a local file URI; a Folder or a Failure.
Outcome first_folder(const dbus::VariantMap& results);

// One dialog on a session-bus connection of its own, whose calls time out after 2 s. A
// folder whose path is not UTF-8 fails here, as the apps take paths as text.
Outcome pick_folder(std::string_view title);

}  // namespace velmora::launch::folder_chooser
