#pragma once
// The moves of popups held while a commit is handled go out when it ends, each carrying the
// shell's sync numbers of the frames published in that commit, so that the pages move a
// popup together with the frames that show it there.
#include <vector>

#include "velmora/protocol/host_message.hpp"

namespace velmora::compositor {

// The held messages, in order, with the collected frames merged into each popup_placed: a
// frame of a window the message already lists replaces that entry.
std::vector<protocol::HostMessage> stamped_moves(std::vector<protocol::HostMessage> held,
                                                 const std::vector<protocol::AppFrame>& frames);

}  // namespace velmora::compositor
