#pragma once
// What the chrome writer thread is handed: lines for every agreed connection and client
// windows' requests, on one channel.
#include <variant>

#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/protocol/system_reply.hpp"

namespace velmora::compositor {

namespace outbound {
// A line for every agreed connection.
struct Message {
    protocol::HostMessage message;
};
// A client window's own request, for the listeners of window requests.
using WindowRequest = protocol::system_event::WindowRequest;
}  // namespace outbound

struct Outbound : std::variant<outbound::Message, outbound::WindowRequest> {
    using variant::variant;
    using Message = outbound::Message;
    using WindowRequest = outbound::WindowRequest;
};
using OutboundSender = ThreadSender<Outbound>;
using OutboundReceiver = ThreadReceiver<Outbound>;

}  // namespace velmora::compositor
