#pragma once
// Opening a file that is read whole, or in part, as data.
#include <string>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora {

// The file opened for reading, when it is a regular file. It is opened without blocking, so a
// FIFO with no writer or a device never holds the caller before it is refused: a directory fails
// with EISDIR, anything else that is no regular file with EINVAL.
Result<OwnedFd, SysError> open_regular_file(const std::string& path);

}  // namespace velmora
