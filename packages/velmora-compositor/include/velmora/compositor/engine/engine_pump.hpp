#pragma once
// The engine event pump: the engine's descriptor in the event loop, and each readiness
// handled as one dispatch and one drain of every event the callbacks queued. Also the
// rejoin of an engine that was replaced.
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

// Registers the engine's descriptor; each readiness pumps the engine.
Result<Registration, std::string> poll_the_engine(Frames& frames, int fd);

// One dispatch of the library and the handling of every event it queued.
void pump_the_engine(Frames& frames);

// Tells the engine which display each configured pointer device drives.
void bind_the_pointers(Frames& frames);

// A shell agreed the protocol, from the process `owner_pid` when its credentials were read:
// joins the engine again when the last one went away or the shell comes from another process.
void rejoin_the_engine(Frames& frames, std::optional<std::int32_t> owner_pid);

}  // namespace velmora::compositor
