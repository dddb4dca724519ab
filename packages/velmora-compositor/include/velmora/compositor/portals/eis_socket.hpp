#pragma once
// The socket pair behind a ConnectToEIS call of either portal.
#include <utility>

#include "velmora/dbus/types.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::portals {

// The compositor's end, non-blocking for the event loop, and the application's; both
// close-on-exec.
Result<std::pair<OwnedFd, dbus::UnixFd>, SysError> eis_socket_pair();

}  // namespace velmora::compositor::portals
