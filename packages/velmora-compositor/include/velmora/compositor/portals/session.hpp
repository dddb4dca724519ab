#pragma once
// The org.freedesktop.impl.portal.Session object at a portal session's handle. The opening
// portal hands it an end action; whichever way the session ends (the application's Close, or
// the desktop's `end`, which also emits Closed) the action runs once and the object leaves.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "velmora/dbus/error.hpp"
#include "velmora/result.hpp"

namespace velmora::dbus {
class Connection;
struct Signal;
}  // namespace velmora::dbus

namespace velmora::compositor::portals {

class PortalBus;

inline constexpr const char* session_interface_name = "org.freedesktop.impl.portal.Session";

// The sessions served on the portal's connection, by handle.
class Sessions : public std::enable_shared_from_this<Sessions> {
public:
    // Serves a Session at `handle`. False (the action dropped unrun) when one stands there already.
    Result<bool, dbus::Error> open(const std::shared_ptr<PortalBus>& bus, const std::string& handle, std::function<void()> on_end);
    // The desktop ends the session: its action runs, Closed is emitted, the object goes.
    // Success, and nothing done, when no session stands at the handle.
    Result<Unit, dbus::Error> end(PortalBus& bus, const std::string& handle);

    // How `end` sends Closed: straight on the connection unless replaced, as a test does to see
    // a failed emission handled.
    using Emitter = std::function<Result<Unit, dbus::Error>(dbus::Connection&, dbus::Signal)>;
    void emit_through(Emitter emitter);

private:
    struct Open;
    // Takes the session's action out, leaving none; empty when it had none.
    std::function<void()> take(const std::string& handle, bool forget);

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Open>> open_;
    Emitter emitter_;
};

}  // namespace velmora::compositor::portals
