#pragma once
// The process at the other end of a connected Unix socket, as the kernel recorded it when the
// connection was made.
#include "velmora/protocol/window.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

// Process, user and group ids, and the inode of the peer's pidfd where the kernel hands one out
// on its pidfd file system (none otherwise). Never a sandbox.
Result<protocol::Owner, SysError> peer_owner(int socket);

}  // namespace velmora::compositor
