#pragma once
// The file-index thread: walks the home, watches every directory it reads, applies the
// notices of paths created, removed or moved, walks again when the kernel dropped notices or
// `files.omit` changed, publishes search snapshots for the chrome connections and writes the
// list down for the next run.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "velmora/compositor/startup/file_notifier.hpp"
#include "velmora/compositor/services/file_search.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/config/files.hpp"

namespace velmora::compositor {

// What the thread hears, in the order each sender sent it.
struct Heard {
    struct Watch {
        Noticed report;  // from the notifier's own thread
    };
    struct Omit {
        // From the adoption of a reloaded configuration; held by pointer so a message moves
        // without copying its lists (and GCC sees no half-built vector in the variant's move).
        std::shared_ptr<const config::Omit> omit;
    };
    std::variant<Watch, Omit> what;
};

// Stores a snapshot where the chrome connections find it.
using Tell = std::function<void(std::shared_ptr<const Offered>)>;

// The thread's body. Returns only when it gives up: the home cannot be read, or it cannot be
// watched and has been walked once.
void keep_the_index(std::string home, std::optional<std::filesystem::path> index, config::Omit omit,
                    ThreadSender<Heard> sender, ThreadReceiver<Heard> receiver, const Tell& tell);

// Start-up's part: the thread starts over the home, never joined, and the sender for
// `files.omit` is returned.
ThreadSender<Heard> index_the_home(const std::string& home, config::Omit omit, Tell tell);

}  // namespace velmora::compositor
