// RemoteDesktop's ConnectToEIS: one end of a new socket pair goes back to the caller, the
// other to the event loop, which serves it as an EIS client of the session's granted devices.
#include <cstddef>
#include <string>
#include <utility>

#include "velmora/compositor/portals/eis_socket.hpp"
#include "velmora/compositor/portals/remote_desktop.hpp"

namespace velmora::compositor::portals {

namespace {

using Options = dbus::VariantMap;

// A live connection holds descriptors in the compositor: without a bound one caller could take
// them all. Only the connections a session still holds count.
constexpr std::size_t most_eis_connections_a_session = 16;

Result<dbus::UnixFd, dbus::Error> connect_to_eis(const RemoteDesktop& portal, const std::string& handle) {
    const std::shared_ptr<eis::Eis> eis = portal.eis->get();
    if (!eis) return fail(dbus::Error::failed(remote_desktop::no_input_yet));
    std::lock_guard hold(portal.remotes->lock);
    auto started = started_with(*portal.remotes, handle, 0);
    if (!started) return fail(std::move(started).error());
    Started& session = *started.value();
    // A client that left, or was dropped, gave its place back; its record goes with it.
    std::erase_if(session.connections, [](const eis::Session& connection) { return !connection.served(); });
    if (session.connections.size() >= most_eis_connections_a_session)
        return fail(dbus::Error::failed("session " + handle + " already has " +
                                        std::to_string(most_eis_connections_a_session) +
                                        " EIS connections, the most one session may have"));
    const eis::DeviceSet devices{.pointer = session.devices.pointer,
                                 .absolute_pointer = session.devices.pointer,
                                 .keyboard = session.devices.keyboard,
                                 .touchscreen = session.devices.touchscreen};
    auto pair = eis_socket_pair();
    if (!pair) return fail(dbus::Error::failed("no EIS socket: " + pair.error().text()));
    auto [server, client] = std::move(pair).value();
    const std::uint64_t id = eis->next_id();
    auto place = std::make_shared<const eis::Place>();
    std::weak_ptr<const eis::Place> held = place;
    if (!eis->send(eis::order::Open{
            .socket = std::move(server), .devices = devices, .id = id, .capture = {}, .place = std::move(place)}))
        return fail(dbus::Error::failed("no EIS socket: the compositor's loop has stopped"));
    session.connections.emplace_back(*eis, id, std::move(held));
    return client;
}

}  // namespace

namespace remote_desktop {

void add_connect_to_eis(dbus::Interface& interface, const std::shared_ptr<const RemoteDesktop>& portal) {
    interface.methods.push_back({"ConnectToEIS",
                                 {{"session_handle", "o"}, {"_app_id", "s"}, {"_options", "a{sv}"}},
                                 {{"", "h"}},
                                 [portal](dbus::Invocation call) {
                                     const auto handle = std::get<0>(*call.read<dbus::ObjectPath, std::string, Options>()).value;
                                     auto connected = connect_to_eis(*portal, handle);
                                     if (!connected) return call.reply_error(std::move(connected).error());
                                     call.reply({dbus::Variant(std::move(connected).value())});
                                 }});
}

}  // namespace remote_desktop

}  // namespace velmora::compositor::portals
