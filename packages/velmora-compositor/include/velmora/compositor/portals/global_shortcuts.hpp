#pragma once
// The GlobalShortcuts portal: applications open shortcut sessions, have their shortcuts bound
// to chords the user chose in the shell's dialog (or chose before), list them and review them.
#include <memory>
#include <vector>

#include "velmora/compositor/portals/shortcuts.hpp"
#include "velmora/dbus/interface.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;
class Sessions;

struct GlobalShortcuts {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<Shortcuts> shortcuts;
};

// The a(sa{sv}) of the shortcuts with their `description` and `trigger_description`.
dbus::Variant described(const shortcuts::Proposed& listed);
// The results of a bind or list: `shortcuts` and the described list.
dbus::VariantMap results(const shortcuts::Proposed& listed);

dbus::Interface global_shortcuts_interface(GlobalShortcuts portal, std::shared_ptr<Sessions> sessions,
                                           std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals
