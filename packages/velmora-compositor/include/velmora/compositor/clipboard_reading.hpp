#pragma once
// Reading what a client copied, on a thread of its own: every pipe non-blocking, each within
// two seconds and within its limit (1 MiB of text, 32 MiB otherwise). A copy that fails in
// any pipe is dropped whole, with a warning.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/host/clipboard.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

// A type the client was asked to write, and the read end of its pipe.
struct PendingRead {
    std::string mime_type;
    OwnedFd fd;
};

// Reads the pipes in order; the contents, or none when a pipe failed (logged).
std::optional<host::clipboard::Contents> read_the_copy(std::vector<PendingRead> reads);

// Starts a detached thread that reads the pipes and hands a whole copy to `deliver`.
void read_one_clipboard(std::vector<PendingRead> reads, std::function<void(host::clipboard::Contents)> deliver);

}  // namespace velmora::compositor
