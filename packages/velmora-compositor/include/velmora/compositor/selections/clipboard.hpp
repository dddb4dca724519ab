#pragma once
// The pipes of clipboard transfers and the waits on them. Every transfer runs on a thread of
// its own with a non-blocking descriptor and gives up two seconds after it started, so that
// a client that never reads or never writes holds nothing but that thread.
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::clipboard {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds transfer_time{2};
// "the client on the other end of the clipboard did not answer"
inline constexpr const char* no_answer = "the client on the other end of the clipboard did not answer";

// Why a transfer ended early, as its warning says it.
struct TransferError {
    std::string message;
};

// Read end and write end, both close-on-exec and blocking.
Result<std::pair<OwnedFd, OwnedFd>, SysError> pipe();
// The descriptor with O_NONBLOCK added; on error it has been closed.
Result<OwnedFd, SysError> without_blocking(OwnedFd fd);
// Until `fd` is ready for `events` (POLLIN, POLLOUT) or the deadline passed. A signal ends
// the wait early with success: the caller tries again.
Result<Unit, TransferError> ready(int fd, short events, Deadline deadline);

// Everything up to the end of the data from a non-blocking descriptor; more than `limit`
// bytes fail with "the copy is longer than the <limit> bytes worth keeping".
Result<std::string, TransferError> read_to_the_end(int fd, std::size_t limit, Deadline deadline);
// Every byte into a non-blocking descriptor.
Result<Unit, TransferError> write_everything(int fd, std::string_view bytes, Deadline deadline);

}  // namespace velmora::compositor::clipboard
