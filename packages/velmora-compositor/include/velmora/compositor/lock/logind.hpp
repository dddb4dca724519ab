#pragma once
// logind on the system bus: the machine going to sleep, the session asked to lock, and the
// delay inhibitor that holds sleep off until the desk is locked. Listeners run on threads of
// their own and post what they hear; the event loop acts on it.
#include <functional>
#include <variant>

#include "velmora/dbus/connection.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::logind {

namespace message {
// A delay inhibitor was just taken; the message owns its descriptor.
struct HoldingOffSleep {
    OwnedFd inhibitor;
};
// PrepareForSleep with true.
struct GoingToSleep {};
// The session's Lock signal.
struct AskedToLock {};
}  // namespace message

using Logind = std::variant<message::HoldingOffSleep, message::GoingToSleep, message::AskedToLock>;
// Called on the listeners' threads; it must not block.
using Post = std::function<void(Logind)>;

inline constexpr const char* who = "Velmora";
inline constexpr const char* why = "Locks the desktop before the machine sleeps";

// Starts the sleep listener and returns at once; whatever cannot be set up is logged, and the
// desktop runs on without it.
void listen(Post post);

// A delay inhibitor for sleep, close-on-exec.
Result<OwnedFd, dbus::Error> inhibit(dbus::Connection& bus);

}  // namespace velmora::compositor::logind
