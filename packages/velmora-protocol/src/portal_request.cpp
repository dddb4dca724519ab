#include "velmora/protocol/portal_request_json.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(PortalKind);
bool PortalKind::operator==(const PortalKind&) const = default;

VELMORA_VARIANT_MEMBERS_DEFAULT(Captured);
bool Captured::operator==(const Captured&) const = default;

}  // namespace velmora::protocol

VELMORA_JSON_INSTANTIATE(velmora::protocol::PortalRequest);
VELMORA_JSON_INSTANTIATE(velmora::protocol::PortalKind);
