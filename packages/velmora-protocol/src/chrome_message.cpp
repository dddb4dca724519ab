#include "velmora/protocol/chrome_message_json.hpp"

VELMORA_JSON_INSTANTIATE(velmora::protocol::ChromeMessage);
