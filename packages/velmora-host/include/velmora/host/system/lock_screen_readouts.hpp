#pragma once
// What a page may ask of the system bridge while the desk is locked: reads of /sys, the lock
// screen's readouts (battery, brightness, sound, Bluetooth), subscriptions, and requests that
// only stop what runs.
#include <string_view>

#include "velmora/protocol/system_request.hpp"

namespace velmora::host {

enum class Reach {
    Stop,          // unwatch, close_stdin, kill
    SysRead,       // a path request under /sys
    Readout,       // a process or D-Bus request one readout rule allows
    Listen,        // a subscription
    WindowStates,  // set_window_states
    Barred,
};

Reach reach(const protocol::SystemRequest& request);

// Whether the bridge answers the request kind (all but unwatch, stdin, close_stdin and kill).
bool is_answered(const protocol::SystemRequest& request);

}  // namespace velmora::host
