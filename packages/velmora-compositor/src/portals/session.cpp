// Portal sessions: one object per handle, ended by the application or by the desktop.
#include "velmora/compositor/portals/session.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"

namespace velmora::compositor::portals {

namespace {
constexpr const char* session_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Session\">\n"
    "  <!--\n"
    "   The application ended the session. The object goes with it.\n"
    "  -->\n"
    "  <method name=\"Close\"/>\n"
    "  <!--\n"
    "   The desktop ended the session. See [`end`].\n"
    "  -->\n"
    "  <signal name=\"Closed\"/>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";
}  // namespace

// Holds the session's end action. It lives in a shared_ptr so open can tell whether the map entry
// is still its own.
struct Sessions::Open {
    std::function<void()> on_end;
};

// Hands out the end action at most once: it is exchanged for an empty function, so a later take
// returns empty. forget also drops the entry, and an unknown handle returns empty.
std::function<void()> Sessions::take(const std::string& handle, bool forget) {
    std::lock_guard hold(lock_);
    const auto found = open_.find(handle);
    if (found == open_.end()) return {};
    std::function<void()> action = std::exchange(found->second->on_end, {});
    if (forget) open_.erase(found);
    return action;
}

// Reserves the handle before exporting the object, so a duplicate handle returns false without
// touching the bus.
Result<bool, dbus::Error> Sessions::open(const std::shared_ptr<PortalBus>& bus, const std::string& handle, std::function<void()> on_end) {
    auto session = std::make_shared<Open>(Open{std::move(on_end)});
    {
        std::lock_guard hold(lock_);
        if (open_.contains(handle)) return false;
        open_.emplace(handle, session);
    }
    dbus::Interface interface{session_interface_name, {}, {}, {{"Closed", {}}}, session_introspection};
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{1}); }, {}});
    // Close runs the end action at most once and forgets the session, then removes the object. A
    // bus already gone is still answered with success.
    interface.methods.push_back({"Close", {}, {}, [sessions = weak_from_this(), weak_bus = std::weak_ptr(bus),
                                                   handle](dbus::Invocation invocation) {
                                     if (auto held = sessions.lock())
                                         if (auto action = held->take(handle, true)) action();
                                     const auto bus = weak_bus.lock();
                                     if (!bus) return invocation.reply({});
                                     auto removed = bus->with([&](dbus::Connection& connection) {
                                         return connection.remove_interface(handle, session_interface_name);
                                     });
                                     // Only a removal that ran and failed is answered as an error;
                                     // a with() that yields nothing still replies success.
                                     if (removed && !*removed) return invocation.reply_error(removed->error());
                                     invocation.reply({});
                                 }});
    auto added = bus->with([&](dbus::Connection& connection) { return connection.add_interface(handle, std::move(interface)); });
    // Three shapes of failure: with() yielded nothing, add_interface failed, or it answered false.
    // The entry is erased only if it still holds this call's Open, so an entry that replaced it
    // stays.
    if (!added || !*added || !added->value()) {
        std::lock_guard hold(lock_);
        if (const auto found = open_.find(handle); found != open_.end() && found->second == session) open_.erase(found);
    }
    if (!added) return fail(dbus::Error::disconnected());
    if (!*added) return fail(added->error());
    return added->value();
}

// An unknown handle is a successful no-op. Otherwise the end action runs first. Closed then goes
// out through the configured emitter, or connection.emit when none is set. The object is removed
// whatever the emit gave, and the emit's result is returned.
Result<Unit, dbus::Error> Sessions::end(PortalBus& bus, const std::string& handle) {
    bool known = false;
    {
        std::lock_guard hold(lock_);
        known = open_.contains(handle);
    }
    if (!known) return Unit{};
    if (auto action = take(handle, true)) action();
    Emitter emitter;
    {
        std::lock_guard hold(lock_);
        emitter = emitter_;
    }
    auto emitted = bus.with([&](dbus::Connection& connection) -> Result<Unit, dbus::Error> {
        dbus::Signal closed{handle, session_interface_name, "Closed", {}};
        auto sent = emitter ? emitter(connection, std::move(closed)) : connection.emit(std::move(closed));
        static_cast<void>(connection.remove_interface(handle, session_interface_name));
        return sent;
    });
    if (!emitted) return fail(dbus::Error::disconnected());
    return *emitted;
}

// Later Closed signals go through this emitter instead of connection.emit.
void Sessions::emit_through(Emitter emitter) {
    std::lock_guard hold(lock_);
    emitter_ = std::move(emitter);
}

}  // namespace velmora::compositor::portals
