/*
 * Both chooser entry points always fail with the same message, so callers only ever get a Failure.
 */
#include "velmora/launch/app_host/folder_chooser.hpp"

namespace velmora::launch::folder_chooser {

Outcome choose_folder(dbus::Connection&, std::string_view) { return Failure{"the folder chooser is not built yet"}; }

Outcome pick_folder(std::string_view) { return Failure{"the folder chooser is not built yet"}; }

}  // namespace velmora::launch::folder_chooser
