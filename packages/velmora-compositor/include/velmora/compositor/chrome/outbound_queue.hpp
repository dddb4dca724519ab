#pragma once
#include <chrono>
#include <optional>
#include <utility>

#include "velmora/compositor/chrome/outbound.hpp"

namespace velmora::compositor {

// The outbound channel as the writer thread takes it. A list told whole (the notifications, the
// tray) that the next queued message replaces with a newer one of its kind is skipped: under a
// burst of changes the pages would otherwise wait behind whole lists that no longer stand.
// Every other message keeps its place among them.
class OutboundQueue {
public:
    explicit OutboundQueue(OutboundReceiver receiver) : receiver_(std::move(receiver)) {}
    // The next message to tell, if one comes within `limit`.
    OutboundReceiver::Waited next(std::chrono::milliseconds limit);

private:
    OutboundReceiver receiver_;
    std::optional<Outbound> ahead_;  // taken while looking for a newer list, told next
};

}  // namespace velmora::compositor
