#pragma once
// The InputCapture portal: an application, once the user allowed it, places barriers on the
// desk's outer edges and receives the seat's pointer and keyboard over an EIS socket after the
// pointer is pushed through one, until it gives them back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/loop/once_slot.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/portals/input_capture_sessions.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/dbus/variant.hpp"
#include "velmora/guarded.hpp"

namespace velmora::compositor::portals {

class PortalBus;

// The handles the backend shares with the rest of the desktop.
struct InputCapture {
    std::shared_ptr<Queue> queue;
    std::weak_ptr<const ThreadSender<Told>> told;
    std::shared_ptr<Inputs> inputs;
    std::shared_ptr<Guarded<Zones>> zones;
    std::shared_ptr<OnceSlot<eis::Eis>> eis;
    std::shared_ptr<Sessions> sessions;
};

dbus::Interface input_capture_interface(InputCapture portal, std::weak_ptr<PortalBus> bus);

namespace input_capture {

// Keyboard and pointer: what a session can capture.
inline constexpr std::uint32_t supported = 3;

// Serves the object of a granted session; its result as Sessions::open gives it.
using ServeSession = std::function<Result<bool, dbus::Error>(std::function<void()> closing)>;

// A granted session: listed in the shell, recorded under `handle`, its object served. When
// the object cannot be served the record and the listing go again, so that no session stays
// that nobody can close.
Result<Unit, dbus::Error> open(const InputCapture& portal, const std::string& handle, const std::string& app_id,
                               std::uint32_t mask, const ServeSession& serve);

// One barrier as the application asks for it: its id and end points, both inclusive.
struct Requested {
    std::uint32_t id = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
};

// An entry of SetPointerBarriers' list; none when it lacks a `u` "barrier_id" or a "position"
// structure whose first four fields are `i`.
std::optional<Requested> barrier(const dbus::VariantMap& entry);
// The barrier when it lies along an outer edge of one zone: beyond it along its whole length
// there is no other zone.
std::optional<eis::Barrier> on_an_edge(const std::vector<Zone>& zones, const Requested& requested);

void set_pointer_barriers(const InputCapture& portal, dbus::Invocation call);
// Enable, Disable, Release and ConnectToEIS.
void add_eis_methods(dbus::Interface& interface, const std::shared_ptr<const InputCapture>& portal);

}  // namespace input_capture

}  // namespace velmora::compositor::portals
