#pragma once
// The Background portal: which applications have windows and which holds the keyboard, a
// notice that one runs on without a window, and its autostart entry.
#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/compositor/portals/told.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/guarded.hpp"

namespace velmora::compositor::portals {

class PortalBus;

// Written by the event loop only, whole; read by the portal's methods.
using SharedRunningApps = std::shared_ptr<Guarded<RunningApps>>;

dbus::Interface background_interface(SharedRunningApps running, std::optional<std::filesystem::path> config_home,
                                     std::weak_ptr<PortalBus> bus);

// RunningApplicationsChanged; a failure is logged and passed over.
void running_apps_changed(PortalBus& bus);

}  // namespace velmora::compositor::portals
