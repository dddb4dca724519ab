#pragma once
// Waiting for what a peer does on its own time: polled until it holds. The bound is generous,
// because a loaded machine is slow and only a failing test ever reaches it.
#include <chrono>
#include <thread>

namespace velmora::testing {

inline constexpr std::chrono::seconds patience{30};

// Polls `holds` until it is true or `limit` passes; whether it held.
template <class F>
bool eventually(F&& holds, std::chrono::milliseconds limit = patience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace velmora::testing
