/*
 * Holds small pieces of the casting handle: a stream id's debug text, the shared id counter
 * starting at 1, and sending a request, which is checked to always reach the Wayland thread.
 */
#include "velmora/compositor/casting/casting.hpp"

#include "velmora/compositor/casting/messages.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor::casting {

std::string StreamId::debug() const { return "StreamId(" + std::to_string(value) + ")"; }

CastIds first_cast_ids() { return std::make_shared<std::atomic<std::uint64_t>>(1); }

void Casting::send(Request request) const {
    check(requests_.send(std::move(request)), "the Wayland thread outlives every casting handle");
}

}  // namespace velmora::compositor::casting
