#include "velmora/protocol/print.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(CastPick);
bool CastPick::operator==(const CastPick&) const = default;

}  // namespace velmora::protocol
