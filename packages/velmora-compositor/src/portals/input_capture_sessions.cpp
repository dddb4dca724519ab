// Input-capture session records and the zones of the screens.
#include "velmora/compositor/portals/input_capture_sessions.hpp"

#include <cstdlib>
#include <utility>

namespace velmora::compositor::portals {

// One zone per screen. Sizes go through a 64-bit abs, so a width of -1920 becomes 1920 and the
// smallest int32 does not overflow.
std::vector<Zone> zones_of(const std::vector<Advertised>& screens) {
    std::vector<Zone> zones;
    zones.reserve(screens.size());
    for (const Advertised& screen : screens)
        zones.push_back({screen.position.x, screen.position.y,
                         static_cast<std::uint32_t>(std::abs(std::int64_t{screen.size.width})),
                         static_cast<std::uint32_t>(std::abs(std::int64_t{screen.size.height}))});
    return zones;
}

Input::Input(Listed listed_entry, bool keyboard_granted, bool pointer_granted)
    : listed(std::move(listed_entry)), keyboard(keyboard_granted), pointer(pointer_granted) {}

// Clears the barriers, then the EIS capture, then the listing, in that order.
Input::~Input() {
    barriers.clear();
    capture.reset();
    listed.reset();
}

}  // namespace velmora::compositor::portals
