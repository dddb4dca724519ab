#pragma once
// One-off images of the desk or of a monitor, as the engine captured its displays.
#include <vector>

#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/host/codecs/screenshot.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor::casting::shots {

struct Desk {
    host::screenshot::Shot shot;
    std::vector<protocol::ShotArea> monitors;  // the monitors the shot covers, in image pixels
    std::vector<protocol::ShotWindow> windows;  // the windows open when it was asked (desk shots)
    BufferRect area;                            // what was shot, in desk coordinates
};

}  // namespace velmora::compositor::casting::shots
