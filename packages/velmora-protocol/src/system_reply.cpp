#include "velmora/protocol/system_reply.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(SystemReply);

VELMORA_VARIANT_MEMBERS_DEFAULT(WindowRequest);

}  // namespace velmora::protocol
