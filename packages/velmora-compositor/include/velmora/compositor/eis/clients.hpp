#pragma once
// The EIS clients on the event loop: each client's socket is a loop source whose handler
// offers the seat, makes the devices the client binds and turns a sending client's requests
// into the seat's input.
#include <cstdint>
#include <memory>

#include "velmora/compositor/eis/serve.hpp"
#include "velmora/compositor/eis/served.hpp"
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor::eis::clients {

// Serves the order's socket under its id; the loop refusing it is logged and closes it.
// The table must be held by the caller, and must own the sources it is given.
void open(EventLoop& loop, std::shared_ptr<const Surroundings> around, ServedTable& served, ServedClients& table,
          order::Open open);

// Writes what is queued for the client; a failure is logged, the client stays, unless it
// stopped reading: then it is told so and goes on the loop's next turn.
void flush(Served& client);

// Stops every device emulating when the capture was active, and makes it idle.
void stop_capturing(Served& client);

}  // namespace velmora::compositor::eis::clients
