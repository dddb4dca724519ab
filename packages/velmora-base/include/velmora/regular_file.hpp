#pragma once
// Opening a file that is read whole, or in part, as data.
#include <cstddef>
#include <string>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora {

// What a symbolic link at the path itself does: it is followed, or the open fails with ELOOP
// (for a file whose trust rests on its own owner and mode).
enum class AtLink { Follow, Refuse };

// The file opened for reading, when it is a regular file. It is opened without blocking, so a
// FIFO with no writer or a device never holds the caller before it is refused: a directory fails
// with EISDIR, anything else that is no regular file with EINVAL, whose text says "not a regular
// file".
Result<OwnedFd, SysError> open_regular_file(const std::string& path, AtLink link = AtLink::Follow);

// The whole of such a file, when it holds at most `limit` bytes; EFBIG when it holds more, found
// by its size or, should it grow meanwhile, by reading one byte past the limit.
Result<std::string, SysError> read_regular_file(const std::string& path, std::size_t limit);

// The same, of a file `open_regular_file` opened, read from where it stands.
Result<std::string, SysError> read_regular_file(const OwnedFd& file, std::size_t limit);

}  // namespace velmora
