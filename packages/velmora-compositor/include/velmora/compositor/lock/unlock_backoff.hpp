#pragma once
// How long the desk waits before it checks another passphrase, after refusals in a row.
#include <chrono>
#include <cstdint>

namespace velmora::compositor::unlock_backoff {

// Nothing for the first two refusals; then 5 s, doubling with each one, at most 300 s.
std::chrono::nanoseconds wait(std::uint32_t refusals);

}  // namespace velmora::compositor::unlock_backoff
