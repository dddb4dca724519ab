#include "velmora/protocol/host_message_json.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(HostMessage);
bool HostMessage::operator==(const HostMessage&) const = default;

}  // namespace velmora::protocol

VELMORA_JSON_INSTANTIATE(velmora::protocol::HostMessage);
