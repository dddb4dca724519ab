#pragma once
// The Usb portal: the shell is shown every device an application asks for, by its vendor and
// product names, and grants the whole list or none of it.
#include <filesystem>
#include <memory>
#include <vector>

#include "velmora/dbus/interface.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

// One requested device as the shell sees it: names from its properties, else from the udev
// record of its device node in `udev_directory`.
protocol::UsbDevice usb_device(const std::string& id, const dbus::VariantMap& information,
                               const dbus::VariantMap& access, const std::filesystem::path& udev_directory);

dbus::Interface usb_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus,
                              std::filesystem::path udev_directory);

}  // namespace velmora::compositor::portals
