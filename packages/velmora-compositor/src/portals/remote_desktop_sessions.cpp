// Remote-desktop session records and the checks other portals make on them.
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"

#include <utility>

namespace velmora::compositor::portals {

// input is built in place from the loop handle and the key; orders shares the same loop handle.
Started::Started(const eis::Eis& eis, std::uint64_t key, Listed listing, protocol::Devices granted, bool shares_clipboard)
    : orders(eis), input(std::in_place, eis, key), listed(std::move(listing)), devices(granted), clipboard(shares_clipboard) {}

Started::~Started() {
    // Members would go in reverse; the server must let go of the input before the clients.
    input.reset();
    // Moving each connection into a local ends it as that iteration closes, one at a time in list
    // order, before listed is released.
    for (auto& connection : connections) eis::Session ending = std::move(connection);
    connections.clear();
    listed.reset();
}

// Maps granted devices to the same bits the notifications require; a session granted only the
// keyboard gives keyboard_bit.
std::uint32_t device_mask(const protocol::Devices& devices) {
    return (devices.keyboard ? keyboard_bit : 0) | (devices.pointer ? pointer_bit : 0) |
           (devices.touchscreen ? touchscreen_bit : 0);
}

// The checks run in a fixed order: an unknown handle gives invalid_args, an unstarted session
// gives failed, and a missing device gives access_denied. A required value of 0 skips the device
// check.
Result<Started*, dbus::Error> started_with(Remotes& remotes, const std::string& handle, std::uint32_t required) {
    const auto found = remotes.sessions.find(handle);
    if (found == remotes.sessions.end()) return fail(dbus::Error::invalid_args("no session " + handle));
    if (!found->second.started) return fail(dbus::Error::failed("session " + handle + " has not started"));
    Started& started = *found->second.started;
    // Any required bit outside the mask denies access; pointer_bit against a keyboard-only grant
    // leaves a nonzero remainder.
    if ((required & ~device_mask(started.devices)) != 0)
        return fail(dbus::Error::access_denied("the session was not granted this device"));
    return &started;
}

Result<Unit, dbus::Error> Remotes::sharing(const std::string& handle) {
    std::lock_guard hold(lock);
    auto started = started_with(*this, handle, 0);
    if (!started) return fail(std::move(started).error());
    // Passing started_with with a required value of 0 proves only that the session exists and has
    // started. The clipboard grant is checked separately.
    if (!started.value()->clipboard) return fail(dbus::Error::access_denied("the session was not granted the clipboard"));
    return Unit{};
}

std::vector<std::string> Remotes::sharing_sessions() {
    std::lock_guard hold(lock);
    std::vector<std::string> out;
    // Only started sessions granted the clipboard are listed, and their handles are copied out
    // while the lock is held.
    for (const auto& [handle, remote] : sessions)
        if (remote.started && remote.started->clipboard) out.push_back(handle);
    return out;
}

}  // namespace velmora::compositor::portals
