#pragma once
// What the portals that ask the user share: asking while the portal is on the bus, and the
// portal's reply of a response code and results.
//
// Response codes: 0 the shell answered with the dialog's own kind of answer, 1 the user
// canceled, 2 every other outcome (refused, no shell, the application closed the request).
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "velmora/compositor/portals/queue.hpp"
#include "velmora/dbus/variant.hpp"

namespace velmora::compositor::portals {

class PortalBus;

inline constexpr std::uint32_t chosen = 0, canceled = 1, refused = 2;

// The (u, a{sv}) reply of a dialog method.
dbus::Body response(std::uint32_t code, dbus::VariantMap results = {});

// 1 for canceled, 2 for anything else: what an answer that is not the dialog's own means.
std::uint32_t unanswered(const protocol::PortalAnswer& answer);

// The answer as the dialog's own kind, when it is.
template <class A>
const A* answered_as(const protocol::PortalAnswer& answer) {
    return std::get_if<A>(static_cast<const protocol::portal_answer::Alternatives*>(&answer));
}

// `ask` on the portal's connection; refused when the portal has left the bus. Blocks.
protocol::PortalAnswer ask_user(const std::weak_ptr<PortalBus>& bus, const std::shared_ptr<Queue>& queue,
                                const std::string& handle, std::string app_id, const std::string& window,
                                protocol::PortalKind kind);

}  // namespace velmora::compositor::portals
