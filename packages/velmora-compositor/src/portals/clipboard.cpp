// The Clipboard portal's methods; its signals go out from the portal thread's notices.
#include "velmora/compositor/portals/clipboard.hpp"

#include <utility>

#include "velmora/compositor/portals/remote_desktop_sessions.hpp"
#include "velmora/compositor/selections/clipboard.hpp"

namespace velmora::compositor::portals {

namespace {

// Name the interface is exported under. It matches the name in the introspection XML below.
constexpr const char* clipboard_interface_name = "org.freedesktop.impl.portal.Clipboard";

// Introspection XML. Its method names and argument signatures are kept in step with the entries
// that `clipboard_interface` pushes.
constexpr const char* clipboard_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Clipboard\">\n"
    "  <!-- Ask for the clipboard in the session's grant. Called before `Start`. -->\n"
    "  <method name=\"RequestClipboard\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- Offer the application's data as the clipboard. -->\n"
    "  <method name=\"SetSelection\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- The pipe to write the paste `serial` asked for. -->\n"
    "  <method name=\"SelectionWrite\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"serial\" direction=\"in\"/>\n"
    "   <arg type=\"h\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   The application is done with paste `serial`. One it never took is\n"
    "   dropped, so the pasting client reads nothing.\n"
    "  -->\n"
    "  <method name=\"SelectionWriteDone\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"serial\" direction=\"in\"/>\n"
    "   <arg type=\"b\" name=\"_success\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- A pipe the clipboard, as `mime_type`, is written into. -->\n"
    "  <method name=\"SelectionRead\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"mime_type\" direction=\"in\"/>\n"
    "   <arg type=\"h\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

// Sets only `clipboard_requested`. `sharing` checks the separate `clipboard` flag, so asking does
// not by itself allow `SetSelection` or `SelectionRead`. It takes the same mutex as
// `Remotes::sharing`, and an unknown handle gives `invalid_args`.
Result<Unit, dbus::Error> request_clipboard(Remotes& remotes, const std::string& session) {
    std::lock_guard hold(remotes.lock);
    const auto found = remotes.sessions.find(session);
    if (found == remotes.sessions.end()) return fail(dbus::Error::invalid_args("no session " + session));
    found->second.clipboard_requested = true;
    return Unit{};
}

Result<Unit, dbus::Error> set_selection(const Backends& backends, const std::string& session,
                                        const dbus::VariantMap& options) {
    // The session must exist, be started and hold the clipboard before anything is offered. The
    // failed Result has the same type as this function's, so it is returned as it is.
    if (auto shared = backends.remotes->sharing(session); !shared) return shared;
    // A missing `mime_types` entry fails the call. An empty list passes this check and is offered
    // as it is.
    auto mime_types = dbus::lookup<std::vector<std::string>>(options, "mime_types");
    if (!mime_types) return fail(dbus::Error::invalid_args("no mime_types"));
    // The offer carries the session handle with its types, and the backend's Result becomes the
    // D-Bus reply.
    return backends.select(portal_clipboard::Offer{session, std::move(*mime_types)});
}

Result<dbus::UnixFd, dbus::Error> selection_read(const Backends& backends, const std::string& session,
                                                 std::string mime_type) {
    // Same gate as `set_selection`. Here the error is moved into a Result of the fd type, because
    // the value types differ.
    if (auto shared = backends.remotes->sharing(session); !shared) return fail(std::move(shared).error());
    // The write end goes to the clipboard backend, which writes the clipboard into it as
    // `mime_type`. A duplicate of the read end goes back to the caller.
    auto ends = clipboard::pipe();
    if (!ends) return fail(dbus::Error::failed("no pipe: " + ends.error().text()));
    auto [reader, writer] = std::move(ends).value();
    // The read end is duplicated before the backend is asked. If duplication fails, no read is
    // queued whose data nobody could receive.
    auto handed = dbus::UnixFd::duplicate(reader.get());
    if (!handed) return fail(dbus::Error::failed("no pipe: " + handed.error().text()));
    // `mime_type` and the write end are moved into the request, so after this line this function
    // holds only the read end and its duplicate.
    if (auto selected = backends.select(portal_clipboard::Read{std::move(mime_type), std::move(writer)}); !selected)
        return fail(std::move(selected).error());
    return std::move(handed).value();
}

Result<dbus::UnixFd, dbus::Error> selection_write(const Backends& backends, const std::string& session,
                                                  std::uint32_t serial) {
    // `take` is given both the serial and the calling session. Any error it returns is passed back
    // unchanged as the D-Bus error.
    auto taken = backends.transfers->take(serial, session);
    if (!taken) return fail(std::move(taken).error());
    // The reply carries a duplicate of the taken fd, so what is sent does not depend on how long
    // `taken` lives.
    auto handed = dbus::UnixFd::duplicate(taken->get());
    if (!handed) return fail(dbus::Error::failed("paste " + std::to_string(serial) + ": " + handed.error().text()));
    return std::move(handed).value();
}

// Turns a Result into the D-Bus reply. An error becomes an error reply, `Unit` becomes an empty
// reply, and any other value becomes a single Variant argument.
template <class T>
void answer(dbus::Invocation& invocation, Result<T, dbus::Error> result) {
    if (!result) return invocation.reply_error(std::move(result).error());
    if constexpr (std::is_same_v<T, Unit>) {
        invocation.reply({});
    } else {
        invocation.reply({dbus::Variant(std::move(result).value())});
    }
}

}  // namespace

dbus::Interface clipboard_interface(Backends backends) {
    // The backends are moved into one shared const object that every method lambda captures, so
    // they live as long as the interface's handlers.
    const auto shared = std::make_shared<const Backends>(std::move(backends));
    dbus::Interface interface{clipboard_interface_name, {}, {}, {}, clipboard_introspection};
    interface.methods.push_back(
        {"RequestClipboard", {{"session_handle", "o"}, {"_options", "a{sv}"}}, {}, [shared](dbus::Invocation invocation) {
             auto [session, options] = *invocation.read<dbus::ObjectPath, dbus::VariantMap>();
             answer(invocation, request_clipboard(*shared->remotes, session.value));
         }});
    interface.methods.push_back(
        {"SetSelection", {{"session_handle", "o"}, {"options", "a{sv}"}}, {}, [shared](dbus::Invocation invocation) {
             auto [session, options] = *invocation.read<dbus::ObjectPath, dbus::VariantMap>();
             answer(invocation, set_selection(*shared, session.value, options));
         }});
    interface.methods.push_back({"SelectionWrite",
                                 {{"session_handle", "o"}, {"serial", "u"}},
                                 {{"", "h"}},
                                 [shared](dbus::Invocation invocation) {
                                     auto [session, serial] = *invocation.read<dbus::ObjectPath, std::uint32_t>();
                                     answer(invocation, selection_write(*shared, session.value, serial));
                                 }});
    interface.methods.push_back({"SelectionWriteDone",
                                 {{"session_handle", "o"}, {"serial", "u"}, {"_success", "b"}},
                                 {},
                                 [shared](dbus::Invocation invocation) {
                                     auto [session, serial, success] =
                                         *invocation.read<dbus::ObjectPath, std::uint32_t, bool>();
                                     // Only the serial and session are passed to `done`. The reply
                                     // is empty whatever the `_success` argument says.
                                     shared->transfers->done(serial, session.value);
                                     invocation.reply({});
                                 }});
    interface.methods.push_back({"SelectionRead",
                                 {{"session_handle", "o"}, {"mime_type", "s"}},
                                 {{"", "h"}},
                                 [shared](dbus::Invocation invocation) {
                                     auto [session, mime_type] = *invocation.read<dbus::ObjectPath, std::string>();
                                     answer(invocation, selection_read(*shared, session.value, std::move(mime_type)));
                                 }});
    // Version is the constant 1, matching the `const` EmitsChangedSignal annotation in the XML.
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{1}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals
