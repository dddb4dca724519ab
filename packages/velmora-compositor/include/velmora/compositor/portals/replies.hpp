#pragma once
// What the dialog portals share in answering their callers.
#include <cstdint>
#include <variant>

#include "velmora/protocol/portal_answer.hpp"

namespace velmora::compositor::portals {

// The response of a dialog not answered with its own kind of answer: 1 when the user
// cancelled, 2 for everything else (refused, closed, no shell).
inline std::uint32_t response_without_choice(const protocol::PortalAnswer& answer) {
    return std::holds_alternative<protocol::PortalAnswer::Canceled>(
               static_cast<const protocol::portal_answer::Alternatives&>(answer))
               ? 1
               : 2;
}

// The answer as the dialog's own kind, when it is.
template <class A>
const A* answered_as(const protocol::PortalAnswer& answer) {
    return std::get_if<A>(static_cast<const protocol::portal_answer::Alternatives*>(&answer));
}

}  // namespace velmora::compositor::portals
