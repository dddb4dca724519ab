#pragma once
// A refusal a peer may repeat without end is told once when a run of them begins, and with its
// count when the run ends, so that the peer cannot fill the log. Its owner's thread or lock
// guards it.
#include <cstdint>
#include <optional>
#include <utility>

namespace velmora::log {

class Burst {
public:
    // Counts one refusal: true when it begins a run, for the caller to tell.
    bool refused() { return ++count_ == 1; }
    // Ends the run: its count, for the caller to tell, when it held more than the one told.
    std::optional<std::uint64_t> over() {
        const std::uint64_t count = std::exchange(count_, 0);
        if (count > 1) return count;
        return std::nullopt;
    }

private:
    std::uint64_t count_ = 0;
};

}  // namespace velmora::log
