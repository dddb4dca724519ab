#pragma once
// The PipeWire thread: every cast's stream lives on it. The loop talks to it with ToPipewire
// messages and hears back through its ToWayland channel.
#include <optional>
#include <string>

#include "velmora/compositor/casting/messages.hpp"
#include "velmora/compositor/casting/producer_channel.hpp"
#include "velmora/compositor/loop/channel.hpp"

namespace velmora::compositor::casting::producer {

using ToPipewireSender = PipeSender<ToPipewire>;

// Starts the "pipewire" thread, which lives as long as the process. `node` is the render node
// the loop's GPU uses, for dmabuf casts; without one casts are shared memory only.
ToPipewireSender spawn(Sender<ToWayland> tell, std::optional<std::string> node);
// The same, with the GBM library that allocates on the node named by the caller.
ToPipewireSender spawn(Sender<ToWayland> tell, std::optional<std::string> node, std::string gbm_library);

// How long a returned frame's GPU fence is waited for before the frame goes out anyway.
inline constexpr int fence_wait_ms = 100;

}  // namespace velmora::compositor::casting::producer
