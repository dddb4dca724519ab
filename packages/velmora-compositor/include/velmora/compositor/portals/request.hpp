#pragma once
// The org.freedesktop.impl.portal.Request object at a dialog's request handle: the front end
// closes it when the application gives up on the dialog.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velmora/dbus/interface.hpp"

namespace velmora::compositor::portals {

class Queue;

inline constexpr const char* request_interface_name = "org.freedesktop.impl.portal.Request";

// Close, sent by `owner` (the caller that opened the request), withdraws the dialog `id` from the
// queue: the waiting call ends refused. Another caller is refused as access denied; an empty
// `owner` lets anyone close it.
dbus::Interface request_interface(std::shared_ptr<Queue> queue, std::uint32_t id, std::string owner);

// A Request whose Close, sent by `owner`, runs `closed` (an entry held rather than awaited, such
// as an inhibitor).
dbus::Interface request_interface(std::function<void()> closed, std::string owner);

}  // namespace velmora::compositor::portals
