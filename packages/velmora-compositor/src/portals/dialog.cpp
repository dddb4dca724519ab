// What the portals that ask the user share.
#include "velmora/compositor/portals/dialog.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"

namespace velmora::compositor::portals {

// Builds a request's reply body: the response code, then the results map as `a{sv}`.
dbus::Body response(std::uint32_t code, dbus::VariantMap results) {
    return {dbus::Variant(code), dbus::Variant::of(results)};
}

// Canceled maps to `canceled`. Every other answer, including one of an unexpected kind, maps to
// `refused`.
std::uint32_t unanswered(const protocol::PortalAnswer& answer) {
    return std::holds_alternative<protocol::PortalAnswer::Canceled>(answer) ? canceled : refused;
}

protocol::PortalAnswer ask_user(const std::weak_ptr<PortalBus>& bus, const std::shared_ptr<Queue>& queue,
                                const std::string& handle, std::string app_id, const std::string& window,
                                protocol::PortalKind kind) {
    // If the bus object is already gone, the user is never asked and the answer is Refused.
    const auto on_bus = bus.lock();
    if (!on_bus) return protocol::PortalAnswer::Refused{};
    return ask(*on_bus, queue, handle, std::move(app_id), window, std::move(kind));
}

}  // namespace velmora::compositor::portals
