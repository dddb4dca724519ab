#pragma once
// Pastes from a selection the desktop holds, written by serving threads. The bytes are shared
// with the desktop's copy, never copied per paste, and at most `threads` serving threads run
// at once: further pastes wait in line for one of them, and a paste beyond the line's room is
// refused. Threads end when the line is empty; nobody joins them or hears how a paste ended.
#include <cstddef>
#include <memory>

#include "velmora/host/clipboard.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {

class PasteServers {
public:
    explicit PasteServers(std::size_t threads = 8, std::size_t waiting = 64);

    // Writes the bytes into `fd` within two seconds of starting on it, then closes it.
    // False when the paste was refused (its descriptor closed at once).
    bool serve(host::clipboard::Bytes bytes, OwnedFd fd);

    struct Line;

private:
    std::shared_ptr<Line> line_;
};

}  // namespace velmora::compositor
