#pragma once
// The DynamicLauncher portal: the shell shows a launcher's proposed name and icon and the
// user confirms or renames it. No application installs a launcher without that dialog.
#include <memory>

#include "velmora/dbus/interface.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

// The dialog for the proposed name, the icon variant as received and the options.
protocol::LauncherDialog launcher_dialog(const std::string& name, const dbus::Variant& icon,
                                         const dbus::VariantMap& options);

dbus::Interface dynamic_launcher_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals
