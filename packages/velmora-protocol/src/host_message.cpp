#include "velmora/protocol/host_message_json.hpp"

VELMORA_JSON_INSTANTIATE(velmora::protocol::HostMessage);
