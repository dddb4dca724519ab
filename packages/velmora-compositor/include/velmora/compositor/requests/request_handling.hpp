#pragma once
// The event loop's end of the request channel: every request goes through the activity count,
// the lock gate and the input-capture offer, then to the handling of its group.
#include <cstddef>
#include <functional>

#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor {

struct ClientRequest;
struct VelmoraCompositor;

// Carries the request out on the loop's thread; the emulated-input server calls it directly.
void handle_client_request(VelmoraCompositor& state, ClientRequest request);

namespace client_requests {

// A flood of requests from the pages never starves the clients: one turn of the loop takes at
// most this many, the rest wait for the next turns.
inline constexpr std::size_t most_per_turn = 1024;

// The request channel as a source of the loop, each request handed to `handle`.
Result<Registration, InsertError> listen(EventLoop& loop, Receiver<ClientRequest> requests,
                                         std::function<void(ClientRequest)> handle);

}  // namespace client_requests

}  // namespace velmora::compositor
