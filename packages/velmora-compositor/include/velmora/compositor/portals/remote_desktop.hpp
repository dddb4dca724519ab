#pragma once
// The RemoteDesktop portal: sessions whose application, once the user allowed it (or a
// restore token recalls an earlier grant), drives the seat's pointer, keyboard and touch
// through notifications that become orders to the event loop's emulated-input service.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/loop/once_slot.hpp"
#include "velmora/compositor/loop/thread_channel.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"
#include "velmora/compositor/portals/restore.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/portals/transfers.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/dbus/variant.hpp"
#include "velmora/guarded.hpp"

namespace velmora::compositor::portals {

class PortalBus;

// The handles the backend shares with the rest of the desktop.
struct RemoteDesktop {
    std::weak_ptr<const ThreadSender<Told>> told;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<OnceSlot<eis::Eis>> eis;
    std::shared_ptr<Remotes> remotes;
    std::shared_ptr<Guarded<Tokens>> tokens;
    std::shared_ptr<Transfers> transfers;
    std::shared_ptr<Sessions> sessions;
};

dbus::Interface remote_desktop_interface(RemoteDesktop portal, std::weak_ptr<PortalBus> bus);

namespace remote_desktop {

inline constexpr const char* no_input_yet = "the desktop takes no input yet";

// The option's value when it is exactly a `u`.
std::optional<std::uint32_t> number(const dbus::VariantMap& options, const std::string& key);
// The token of a ("velmora", 1, <token>) "restore_data" option; none for any other value.
std::optional<std::string> restore_token(const dbus::VariantMap& options);
// The "restore_data" value that carries the token.
dbus::Variant restore_data(const std::string& token);
// 32 lowercase hexadecimal digits from 16 bytes of the kernel's random source.
std::string new_token();

// Start: a worker's answer to the invocation (it may wait for the user).
void start(const RemoteDesktop& portal, const std::weak_ptr<PortalBus>& bus, dbus::Invocation call);
// The notifications, each answered at once.
void add_notifications(dbus::Interface& interface, const std::shared_ptr<const RemoteDesktop>& portal);
// ConnectToEIS: an EIS socket for the session's granted devices, open while the session is.
void add_connect_to_eis(dbus::Interface& interface, const std::shared_ptr<const RemoteDesktop>& portal);

}  // namespace remote_desktop

}  // namespace velmora::compositor::portals
