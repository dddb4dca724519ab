#pragma once
// The Clipboard portal of remote-desktop sessions: a session asks for the clipboard before it
// starts, then offers its data, reads the clipboard and writes the pastes of its offer.
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/dbus/interface.hpp"

namespace velmora::compositor::portals {

dbus::Interface clipboard_interface(Backends backends);

}  // namespace velmora::compositor::portals
