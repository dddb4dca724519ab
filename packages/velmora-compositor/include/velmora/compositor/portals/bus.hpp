#pragma once
// The portal's own session-bus connection, shared by the portal thread, the served objects'
// handlers (on the connection's thread) and the workers that answer methods which wait. It is
// reached only through `with`, so that closing it, on the portal thread, never races a user.
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "velmora/dbus/connection.hpp"

namespace velmora::compositor::portals {

inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* portal_name = "org.freedesktop.impl.portal.desktop.velmora";

class PortalBus {
public:
    explicit PortalBus(dbus::Connection connection) : connection_(std::move(connection)) {}

    // Runs body with the connection while it is open here: its result, or none after close.
    template <class F>
    auto with(F&& body) -> std::optional<std::invoke_result_t<F, dbus::Connection&>> {
        std::shared_lock hold(lock_);
        if (!connection_) return std::nullopt;
        return std::forward<F>(body)(*connection_);
    }

    // Runs on the portal thread only: the connection ends here, not on its own thread.
    void close() {
        std::optional<dbus::Connection> closing;
        {
            std::unique_lock hold(lock_);
            closing.swap(connection_);
        }
    }

private:
    std::shared_mutex lock_;
    std::optional<dbus::Connection> connection_;
};

// A method that has to wait (for the shell, another service, a file) is answered from a
// thread of its own, so that the connection's thread never blocks and dialogs stay open side
// by side. `work` gets the invocation and answers it. Arguments past limits.hpp's limits are
// refused (InvalidArgs), and a call past its caller's share of waiting calls (callers.hpp) is
// answered at once with response 2; both on the connection's thread, without waiting (a
// direct caller's process is asked of the bus asynchronously). `work` should take the
// arguments (Invocation::take) before it waits, so that a waiting call holds no more than
// its dialog.
void answer_from_a_worker(dbus::Invocation invocation, std::function<void(dbus::Invocation)> work);

// The unique name of the caller whose call this worker answers; empty on any other thread.
const std::string& caller_answered();

}  // namespace velmora::compositor::portals
