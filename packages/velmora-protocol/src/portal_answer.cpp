#include "velmora/protocol/portal_answer_json.hpp"

VELMORA_JSON_INSTANTIATE(velmora::protocol::CastPick);
VELMORA_JSON_INSTANTIATE(std::vector<velmora::protocol::CastPick>);
