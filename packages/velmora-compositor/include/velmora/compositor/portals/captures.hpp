#pragma once
// What the framework keeps for the remote-desktop and input-capture portals: their sessions
// by handle as far as clipboard notices and display changes reach them, and the display
// zones. Each sits behind its own lock; no signal is sent while one is held.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/portals/remote_desktop_sessions.hpp"
#include "velmora/compositor/services/told.hpp"
#include "velmora/dbus/error.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

// A pointer barrier as a display edge segment: x1, y1, x2, y2.
using Barrier = std::array<std::int32_t, 4>;

struct InputSession {
    std::vector<Barrier> barriers;
    // While connected to EIS: hands the capture its barriers through the event loop; false
    // when the loop is gone.
    std::function<bool(std::vector<Barrier>)> set_barriers;
};

class Inputs {
public:
    std::mutex lock;
    std::map<std::string, InputSession> sessions;
};

struct Zones {
    std::vector<DisplayRect> zones;
    std::uint32_t zone_set = 0;
};

}  // namespace velmora::compositor::portals
