#pragma once
// The org.freedesktop.impl.portal.Request object at a dialog's request handle: the front end
// closes it when the application gives up on the dialog.
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/dbus/interface.hpp"

namespace velmora::compositor::portals {

class Queue;

inline constexpr const char* request_interface_name = "org.freedesktop.impl.portal.Request";

// Close withdraws the dialog `id` from the queue: the waiting call ends refused.
dbus::Interface request_interface(std::shared_ptr<Queue> queue, std::uint32_t id);

// A Request whose Close runs `closed` (an entry held rather than awaited, such as an inhibitor).
dbus::Interface request_interface(std::function<void()> closed);

}  // namespace velmora::compositor::portals
