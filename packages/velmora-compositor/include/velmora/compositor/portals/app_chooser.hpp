#pragma once
// The AppChooser portal: the front end's list of application ids goes to the shell as a
// dialog; the user's pick comes back. The list can be replaced while the dialog is up.
#include <memory>

#include "velmora/dbus/interface.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

dbus::Interface app_chooser_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals
