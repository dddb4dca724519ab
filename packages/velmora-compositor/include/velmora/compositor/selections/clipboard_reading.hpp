#pragma once
// Reading what a client copied, on threads of their own: every pipe non-blocking, each within
// two seconds and within its limit (1 MiB of text, 32 MiB otherwise). A copy that fails in
// any pipe is dropped whole, with a warning.
#include <cstddef>
#include <functional>
#include <memory>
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

// The reading threads of one selection: at most `threads` run at once. A copy that finds them
// all busy waits for one and replaces the copy that waited before it, since only the newest
// copy of a selection can still be wanted. Threads end when nothing waits.
class CopyReaders {
public:
    using Deliver = std::function<void(host::clipboard::Contents)>;

    explicit CopyReaders(std::size_t threads = 4);
    // A whole copy reaches `deliver` on the reading thread.
    void read(std::vector<PendingRead> reads, Deliver deliver);

    struct Line;

private:
    std::shared_ptr<Line> line_;
};

}  // namespace velmora::compositor
