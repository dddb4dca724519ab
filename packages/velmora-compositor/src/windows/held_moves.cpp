/*
 * Stamps held host messages with the newest app frame numbers before they are sent. In each
 * popup-placed message, any listed frame whose app id appears among the new frames is dropped, and
 * then all new frames are appended. A new frame therefore replaces an older entry for the same app
 * id, and other messages pass through unchanged.
 */
#include "velmora/compositor/windows/held_moves.hpp"

#include <algorithm>

namespace velmora::compositor {

std::vector<protocol::HostMessage> stamped_moves(std::vector<protocol::HostMessage> held,
                                                 const std::vector<protocol::AppFrame>& frames) {
    for (protocol::HostMessage& message : held) {
        auto* placed = std::get_if<protocol::HostMessage::PopupPlaced>(&message);
        if (placed == nullptr) continue;
        std::erase_if(placed->frames, [&](const protocol::AppFrame& listed) {
            return std::any_of(frames.begin(), frames.end(),
                               [&](const protocol::AppFrame& frame) { return frame.app_id == listed.app_id; });
        });
        placed->frames.insert(placed->frames.end(), frames.begin(), frames.end());
    }
    return held;
}

}  // namespace velmora::compositor
