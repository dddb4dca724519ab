// The ScreenCast portal's interface, its sessions and how they end.
#include "velmora/compositor/portals/screencast.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

constexpr const char* screencast_target = "velmora_compositor::portals::screencast";
constexpr const char* interface_name = "org.freedesktop.impl.portal.ScreenCast";

// Served as the interface's introspection data; the argument lists registered in
// screencast_interface mirror it.
constexpr const char* screencast_introspection =
    " <interface name=\"org.freedesktop.impl.portal.ScreenCast\">\n"
    "  <!--\n"
    " Open a session. Closing it stops its streams.\n"
    "  -->\n"
    "  <method name=\"CreateSession\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    " Keep the application's options for `Start`. An option the portal does\n"
    " not allow answers `2`.\n"
    "  -->\n"
    "  <method name=\"SelectSources\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    " Ask what to share, or recall it from a restore token, and start a\n"
    " stream of each.\n"
    "  -->\n"
    "  <method name=\"Start\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"AvailableCursorModes\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    "  <property name=\"AvailableSourceTypes\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    "  <property name=\"version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

// Stops every stream in order; the session's capture entry ends when `session` goes.
void stop_all(const casting::Casting& casting, const std::vector<std::uint64_t>& streams) {
    // Each stream gets its own Stop request, sent in the order the session lists them.
    for (const std::uint64_t id : streams) casting.send(casting::Request{casting::Request::Stop{casting::StreamId{id}}});
}

// The application closed the session, or the desktop ended it.
void close_session(screencast::CastSessions& sessions, const casting::Casting& casting, const std::string& handle) {
    // The session is moved out under the lock, but its streams are stopped and it is destroyed
    // after the lock is released, so casting.send never runs while sessions.lock is held.
    std::optional<screencast::CastSession> closed;
    {
        std::lock_guard hold(sessions.lock);
        const auto found = sessions.sessions.find(handle);
        // An unknown or already closed handle is a no-op, so closing twice is harmless.
        if (found == sessions.sessions.end()) return;
        closed = std::move(found->second);
        sessions.sessions.erase(found);
    }
    stop_all(casting, closed->streams);
}

void create_session(const screencast::ScreenCast& portal, dbus::Invocation invocation) {
    // Only the session handle is read; the other arguments are ignored.
    const std::string handle =
        std::get<1>(*invocation.read<dbus::ObjectPath, dbus::ObjectPath, std::string, dbus::VariantMap>()).value;
    std::optional<screencast::CastSession> replaced;
    {
        std::lock_guard hold(portal.sessions->lock);
        // operator[] creates an empty slot when none exists. The "replaced" session is then empty
        // and has no streams, so stop_all does nothing.
        auto& slot = portal.sessions->sessions[handle];
        replaced = std::exchange(slot, screencast::CastSession{});
    }
    // A session under the same handle would cast on out of Close's reach: it ends first.
    stop_all(*portal.casting, replaced->streams);
    // The old session and its capture entry end here, before any bus work.
    replaced.reset();

    const auto bus = portal.bus.lock();
    // The Close callback holds its own shared pointers and the handle, so it still works if this
    // portal copy goes away.
    auto opened = bus ? portal.objects->open(bus, handle,
                                             [sessions = portal.sessions, casting = portal.casting, handle] {
                                                 close_session(*sessions, *casting, handle);
                                             })
                      : Result<bool, dbus::Error>(fail(dbus::Error::disconnected()));
    if (!opened) {
        log::warn(screencast_target, "a screen cast session could not be opened",
                  {log::Field::plain("why", opened.error().text()), log::Field::text("session_handle", handle)});
        // The empty slot made above is removed, so no session stays listed without a bus object;
        // it is destroyed after the lock is released.
        std::optional<screencast::CastSession> dropped;
        {
            std::lock_guard hold(portal.sessions->lock);
            if (const auto found = portal.sessions->sessions.find(handle); found != portal.sessions->sessions.end()) {
                dropped = std::move(found->second);
                portal.sessions->sessions.erase(found);
            }
        }
        // The call itself succeeds; the failure is reported as the refused response code.
        return invocation.reply(response(refused));
    }
    invocation.reply(response(chosen));
}

// A read-only property whose value never changes; it has no setter.
dbus::Property constant(const char* name, std::uint32_t value) {
    return {name, "u", [value] { return dbus::Variant(value); }, {}};
}

}  // namespace

namespace screencast {

// Accepts only a three-field structure of "velmora", the number 1, and a variant holding a string.
// Any other shape yields nullopt, so Start asks the user.
std::optional<std::string> restore_token(const dbus::Variant& value) {
    if (value.type() != '(' || value.items().size() != 3) return std::nullopt;
    const auto& fields = value.items();
    if (fields[0].as<std::string>() != std::optional<std::string>("velmora")) return std::nullopt;
    if (fields[1].as<std::uint32_t>() != std::optional<std::uint32_t>(1)) return std::nullopt;
    // The token is boxed in a variant; a non-string inside also yields nullopt.
    const auto token = fields[2].as<dbus::Variant>();
    if (!token) return std::nullopt;
    return token->as<std::string>();
}

// Builds the structure that restore_token takes apart.
dbus::Variant restore_data(const std::string& token) {
    return dbus::Variant::structure(
        {dbus::Variant("velmora"), dbus::Variant(std::uint32_t{1}), dbus::Variant::boxed(dbus::Variant(token))});
}

// Runs when one stream ends. The session closes only when its last stream is gone.
void ended(const ScreenCast& portal, const std::string& session_handle, std::uint64_t stream) {
    std::optional<CastSession> gone;
    {
        std::lock_guard hold(portal.sessions->lock);
        const auto found = portal.sessions->sessions.find(session_handle);
        if (found == portal.sessions->sessions.end()) return;
        auto& streams = found->second.streams;
        // A stream that is not in this session, or was already removed, changes nothing.
        if (std::erase(streams, stream) == 0) return;
        // Other live streams keep the session open.
        if (!streams.empty()) return;
        gone = std::move(found->second);
        portal.sessions->sessions.erase(found);
    }
    // Its capture entry ends here, outside the map's lock.
    gone.reset();
    // The session object is the portal thread's: it ends it and says Closed.
    if (const auto told = portal.told.lock()) told->send(told::SessionStopped{session_handle, told::SessionPortal::ScreenCast});
}

}  // namespace screencast

dbus::Interface screencast_interface(screencast::ScreenCast portal) {
    dbus::Interface interface{interface_name, {}, {}, {}, screencast_introspection};
    interface.properties.push_back(constant("AvailableCursorModes", 7));
    interface.properties.push_back(constant("AvailableSourceTypes", 7));
    interface.properties.push_back(constant("version", 5));
    // Every method replies with a response code and a results dictionary.
    const std::vector<dbus::Arg> answered{{"", "u"}, {"", "a{sv}"}};
    interface.methods.push_back({"CreateSession",
                                 {{"_handle", "o"}, {"session_handle", "o"}, {"_app_id", "s"}, {"_options", "a{sv}"}},
                                 answered,
                                 [portal](dbus::Invocation invocation) { create_session(portal, std::move(invocation)); }});
    interface.methods.push_back({"SelectSources",
                                 {{"_handle", "o"}, {"session_handle", "o"}, {"_app_id", "s"}, {"options", "a{sv}"}},
                                 answered,
                                 [portal](dbus::Invocation invocation) {
                                     screencast::select_sources(portal, std::move(invocation));
                                 }});
    interface.methods.push_back(
        {"Start",
         {{"handle", "o"}, {"session_handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"_options", "a{sv}"}},
         answered,
         [portal](dbus::Invocation invocation) {
             // Only Start is handed to answer_from_a_worker; CreateSession and SelectSources are
             // answered directly in their handlers.
             answer_from_a_worker(std::move(invocation),
                                  [portal](dbus::Invocation call) { screencast::start(portal, std::move(call)); });
         }});
    return interface;
}

}  // namespace velmora::compositor::portals
