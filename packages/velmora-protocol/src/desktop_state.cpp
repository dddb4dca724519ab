#include "velmora/protocol/desktop_state_json.hpp"

VELMORA_JSON_INSTANTIATE(velmora::protocol::PortalWallpaper);
