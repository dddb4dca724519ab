/*
 * Checks, under the sessions lock, whether a remote-desktop session may use the clipboard: it must
 * exist, have started and hold the clipboard grant. `sharing` reports the first condition that
 * fails as a D-Bus error, and `sharing_sessions` lists each handle that meets both flags.
 */
#include "velmora/compositor/portals/captures.hpp"

namespace velmora::compositor::portals {

Result<Unit, dbus::Error> Remotes::sharing(const std::string& handle) {
    std::lock_guard hold(lock);
    const auto found = sessions.find(handle);
    if (found == sessions.end()) return fail(dbus::Error::invalid_args("no session " + handle));
    if (!found->second.started) return fail(dbus::Error::failed("session " + handle + " has not started"));
    if (!found->second.clipboard) return fail(dbus::Error::access_denied("the session was not granted the clipboard"));
    return Unit{};
}

std::vector<std::string> Remotes::sharing_sessions() {
    std::lock_guard hold(lock);
    std::vector<std::string> out;
    for (const auto& [handle, remote] : sessions)
        if (remote.started && remote.clipboard) out.push_back(handle);
    return out;
}

}  // namespace velmora::compositor::portals
