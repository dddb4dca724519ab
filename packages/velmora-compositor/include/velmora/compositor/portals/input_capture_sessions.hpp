#pragma once
// The input-capture sessions by handle and the zone table, shared by the InputCapture backend,
// the sessions' closing actions, the portal thread's zones handling and (the zones) the hub on
// the compositor thread. Destroying a session record ends its EIS client and its listing.
// Lock order: `Inputs` before the portal queue; `Inputs` and `Zones` are never held together.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/portals/queue.hpp"

namespace velmora::compositor::portals {

// One display as an input-capture caller sees it, in desk coordinates.
struct Zone {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Zone&) const = default;
    bool contains(std::int64_t px, std::int64_t py) const {
        return x <= px && px < std::int64_t{x} + width && y <= py && py < std::int64_t{y} + height;
    }
};

// The zones and the number of their version: a caller's barriers name the version they were
// measured against.
struct Zones {
    std::vector<Zone> zones;
    std::uint32_t zone_set = 0;
};

// One zone per advertised screen, in their order.
std::vector<Zone> zones_of(const std::vector<Advertised>& screens);

// A session's EIS client: its orders go out through `orders`, and `capture` ends it.
struct EisLink {
    eis::Eis orders;
    eis::Capture capture;
    std::uint64_t id() const { return capture.id(); }
};

// One open input-capture session. Its end, in order: its barriers, its EIS client (End), its
// listing in the shell (the stop action dropped unrun).
struct Input {
    Input(Listed listed, bool keyboard, bool pointer);
    Input(Input&&) noexcept = default;
    Input& operator=(Input&&) = delete;
    ~Input();

    std::optional<EisLink> capture;
    std::vector<eis::Barrier> barriers;
    std::optional<Listed> listed;
    bool keyboard = false;
    bool pointer = false;
    bool touchscreen = false;
    bool enabled = false;
};

class Inputs {
public:
    std::mutex lock;
    std::map<std::string, Input> sessions;
};

}  // namespace velmora::compositor::portals
