#include "velmora/protocol/portal_answer_json.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(PortalAnswer);
bool PortalAnswer::operator==(const PortalAnswer&) const = default;

}  // namespace velmora::protocol

VELMORA_JSON_INSTANTIATE(velmora::protocol::CastPick);
VELMORA_JSON_INSTANTIATE(std::vector<velmora::protocol::CastPick>);
