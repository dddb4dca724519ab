#pragma once
// The Access portal: the shell shows an application's question with its own button labels,
// and the answer is the response code alone. The launcher's power confirmations call it too.
#include <memory>

#include "velmora/dbus/interface.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

dbus::Interface access_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals
