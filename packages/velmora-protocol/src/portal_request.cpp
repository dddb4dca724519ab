#include "velmora/protocol/portal_request_json.hpp"

VELMORA_JSON_INSTANTIATE(velmora::protocol::PortalRequest);
VELMORA_JSON_INSTANTIATE(velmora::protocol::PortalKind);
