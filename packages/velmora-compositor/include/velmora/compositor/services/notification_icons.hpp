#pragma once
// The icons one notification list carries: each may be a data URL of up to 342 KiB, and a
// list of 100 would make every change and every greeting a line of 35 MiB.
#include <cstddef>
#include <vector>

#include "velmora/protocol/desktop_state.hpp"

namespace velmora::compositor {

// What the icons of one list line may add up to: room for the latest few dozen of the usual
// kind (a scaled picture is some tens of KiB) and for six of the largest taken. A notification
// list line then stays within 100 notifications' cut texts (8 KiB each) and this: 2.8 MiB.
inline constexpr std::size_t list_icon_budget = std::size_t{2} << 20;

// Keeps the icons of the latest notifications first, while they fit the budget together; the
// rest go without. Every notification and every other field stays.
void within_icon_budget(std::vector<protocol::Notification>& list);

}  // namespace velmora::compositor
