#include "velmora/compositor/lock/unlock_backoff.hpp"

namespace velmora::compositor::unlock_backoff {

std::chrono::nanoseconds wait(std::uint32_t refusals) {
    if (refusals < 3) return std::chrono::nanoseconds{0};
    const std::uint32_t k = refusals - 3;
    const std::uint64_t p = k < 32 ? std::uint64_t{1} << k : 4294967295u;
    if (p < 61) return std::chrono::seconds(5 * p);
    return std::chrono::seconds(300);
}

}  // namespace velmora::compositor::unlock_backoff
