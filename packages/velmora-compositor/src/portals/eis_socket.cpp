/*
 * Creates a connected Unix stream socket pair, with both ends close-on-exec. The first end stays
 * with the compositor as a non-blocking OwnedFd, and the second is adopted as a `dbus::UnixFd` to
 * hand out. Any failing system call returns the last errno as a SysError.
 */
#include "velmora/compositor/portals/eis_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace velmora::compositor::portals {

Result<std::pair<OwnedFd, dbus::UnixFd>, SysError> eis_socket_pair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(SysError::last());
    OwnedFd ours(ends[0]);
    dbus::UnixFd theirs = dbus::UnixFd::adopt(ends[1]);
    const int flags = ::fcntl(ours.get(), F_GETFL);
    // Only the compositor's end is made non-blocking. The end that is handed out keeps its default
    // blocking mode.
    if (flags < 0 || ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(SysError::last());
    return std::pair(std::move(ours), std::move(theirs));
}

}  // namespace velmora::compositor::portals
