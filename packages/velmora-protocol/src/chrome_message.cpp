#include "velmora/protocol/chrome_message_json.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(ChromeMessage);
bool ChromeMessage::operator==(const ChromeMessage&) const = default;

}  // namespace velmora::protocol

VELMORA_JSON_INSTANTIATE(velmora::protocol::ChromeMessage);
