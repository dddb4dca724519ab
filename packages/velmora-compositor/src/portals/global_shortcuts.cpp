// The GlobalShortcuts portal.
#include "velmora/compositor/portals/global_shortcuts.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::portals {

namespace {

// Target name under which this file's warnings are logged.
constexpr const char* global_shortcuts_target = "velmora_compositor::portals::global_shortcuts";
// The interface name is shared by the registered interface and by the ShortcutsChanged emission in
// Review, so both must carry the same string as the introspection text.
constexpr const char* global_shortcuts_interface_name = "org.freedesktop.impl.portal.GlobalShortcuts";

// The introspection text describes the same methods, signals and property that
// global_shortcuts_interface registers, so an argument added or renamed in one place must be
// changed in the other as well.
constexpr const char* global_shortcuts_introspection =
    " <interface name=\"org.freedesktop.impl.portal.GlobalShortcuts\">\n"
    "  <!-- A session with nothing bound. Closing it lets go of its chords. -->\n"
    "  <method name=\"CreateSession\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Bind the chords the user chose for this app id before, or ask the\n"
    "   shell to review them.\n"
    "  -->\n"
    "  <method name=\"BindShortcuts\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a(sa{sv})\" name=\"shortcuts\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <method name=\"ListShortcuts\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Review the session's chords again. Returns at once: the frontend does\n"
    "   not wait for the dialog. A change is reported as `ShortcutsChanged`.\n"
    "  -->\n"
    "  <method name=\"ConfigureShortcuts\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <signal name=\"Activated\">\n"
    "   <arg type=\"o\" name=\"session_handle\"/>\n"
    "   <arg type=\"s\" name=\"shortcut_id\"/>\n"
    "   <arg type=\"t\" name=\"timestamp\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\"/>\n"
    "  </signal>\n"
    "  <signal name=\"Deactivated\">\n"
    "   <arg type=\"o\" name=\"session_handle\"/>\n"
    "   <arg type=\"s\" name=\"shortcut_id\"/>\n"
    "   <arg type=\"t\" name=\"timestamp\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\"/>\n"
    "  </signal>\n"
    "  <signal name=\"ShortcutsChanged\">\n"
    "   <arg type=\"o\" name=\"session_handle\"/>\n"
    "   <arg type=\"a(sa{sv})\" name=\"shortcuts\"/>\n"
    "  </signal>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

using Entries = std::vector<std::tuple<std::string, dbus::VariantMap>>;

// Turns each (id, options) entry into an Asked, keeping the order of the entries and any repeated
// ids. A missing description becomes an empty string, while a missing preferred_trigger stays an
// empty optional so the model can tell the two apart.
std::vector<shortcuts::Asked> asked_of(const Entries& entries) {
    std::vector<shortcuts::Asked> asked;
    for (const auto& [id, options] : entries)
        asked.push_back({id, dbus::lookup<std::string>(options, "description").value_or(""),
                         dbus::lookup<std::string>(options, "preferred_trigger")});
    return asked;
}

// Wraps a shortcuts review in the PortalKind the queue expects, so the shell shows it as a
// GlobalShortcuts dialog.
protocol::PortalKind dialog(protocol::ShortcutsDialog review) {
    return protocol::PortalKind::GlobalShortcuts{std::move(review)};
}

// Only the session handle, the second path, is used; the request handle and options are read and
// dropped. The session is registered with the bus before the model learns of it, and every failure
// answers with the refused response, never with a D-Bus error.
void create_session(const GlobalShortcuts& portal, const std::shared_ptr<Sessions>& sessions,
                    const std::weak_ptr<PortalBus>& weak_bus, dbus::Invocation invocation) {
    auto read = *invocation.read<dbus::ObjectPath, dbus::ObjectPath, std::string, dbus::VariantMap>();
    const std::string handle = std::get<1>(read).value;
    std::string app_id = std::move(std::get<2>(read));
    const auto bus = weak_bus.lock();
    if (!bus) return invocation.reply(response(refused));
    // The close callback runs later, when the session is closed, so it captures the shortcuts
    // state and the handle by value. It removes the handle's entry from the model, which releases
    // its chords.
    auto opened = sessions->open(bus, handle, [state = portal.shortcuts, handle] {
        state->change([&](shortcuts::GlobalShortcuts& model) { model.close(handle); });
    });
    // An error means the session object could not be put on the bus. A false value, checked next,
    // means the handle is already in use by another session.
    if (!opened) {
        log::warn(global_shortcuts_target, "a GlobalShortcuts session cannot be closed by its application; refused",
                  {log::Field::plain("why", opened.error().text()), log::Field::text("session_handle", handle)});
        return invocation.reply(response(refused));
    }
    if (!opened.value()) {
        log::warn(global_shortcuts_target, "a GlobalShortcuts session reused a handle; refused", {log::Field::text("session_handle", handle)});
        return invocation.reply(response(refused));
    }
    // The model entry is only created once the session is registered, so each model session has a
    // close callback that will remove it.
    portal.shortcuts->change([&](shortcuts::GlobalShortcuts& model) { model.create(handle, std::move(app_id)); });
    invocation.reply(response(chosen));
}

// Runs on a worker thread because it may block until the user answers the review dialog. The model
// is first asked to restore chords chosen earlier; only when that yields neither a stored answer
// nor an unknown session does the shell get asked.
void bind_shortcuts(const GlobalShortcuts& portal, const std::weak_ptr<PortalBus>& weak_bus,
                    dbus::Invocation invocation) {
    auto [request, session_handle, entries, parent_window, _options] =
        *invocation.read<dbus::ObjectPath, dbus::ObjectPath, Entries, std::string, dbus::VariantMap>();
    const std::string handle = session_handle.value;
    const std::vector<shortcuts::Asked> asked = asked_of(entries);
    // restore runs under change because it may update the model. Its result is one of three cases:
    // NoSuchSession, Restored, or a case that needs a review.
    const shortcuts::Restore restored =
        portal.shortcuts->change([&](shortcuts::GlobalShortcuts& model) { return model.restore(handle, asked); });
    if (std::holds_alternative<shortcuts::NoSuchSession>(restored)) return invocation.reply(response(refused));
    if (const auto* done = std::get_if<shortcuts::Restored>(&restored))
        return invocation.reply(response(chosen, results(done->shortcuts)));

    // The review is built under a read-only look. It yields nothing when the session has no app id
    // or when review proposes nothing, and both of those cases answer refused.
    auto review = portal.shortcuts->look([&](const shortcuts::GlobalShortcuts& model) {
        std::optional<std::pair<std::string, protocol::ShortcutsDialog>> found;
        auto app_id = model.app_id(handle);
        if (!app_id) return found;
        if (auto proposed = model.review(handle, asked)) found.emplace(std::move(*app_id), std::move(*proposed));
        return found;
    });
    if (!review) return invocation.reply(response(refused));
    // ask_user returns the user's answer directly on this worker, with the request path and the
    // app id of the session passed along with the dialog.
    auto answer = ask_user(weak_bus, portal.queue, request.value, std::move(review->first), parent_window,
                           dialog(std::move(review->second)));
    // chose applies the answer to the model and returns either a bare response code, replied as
    // is, or the list of shortcuts now bound.
    auto outcome = portal.shortcuts->chose(handle, asked, std::move(answer));
    if (const auto* code = std::get_if<std::uint32_t>(&outcome)) return invocation.reply(response(*code));
    invocation.reply(response(chosen, results(std::get<shortcuts::Proposed>(outcome))));
}

// The request handle is read and ignored. An unknown session answers refused rather than an empty
// list.
void list_shortcuts(const GlobalShortcuts& portal, dbus::Invocation invocation) {
    const std::string handle = std::get<1>(*invocation.read<dbus::ObjectPath, dbus::ObjectPath>()).value;
    const auto listed =
        portal.shortcuts->look([&](const shortcuts::GlobalShortcuts& model) { return model.list(handle); });
    if (!listed) return invocation.reply(response(refused));
    invocation.reply(response(chosen, results(*listed)));
}

// The review runs on after the call returned; only ShortcutsChanged tells its outcome.
struct Review {
    // Each field is held by value, because the review runs on a detached thread after
    // configure_shortcuts has returned.
    GlobalShortcuts portal;
    // Held weakly, so a running review never keeps the bus alive. If the bus is gone by the end,
    // the change is only logged.
    std::weak_ptr<PortalBus> bus;
    std::string handle;
    std::string app_id;
    std::string parent_window;
    // The session's current chords, asked again so that chose can compare the answer with them.
    std::vector<shortcuts::Asked> asked;
    protocol::ShortcutsDialog dialog;

    // ask_unbidden has no request handle, since the D-Bus call has already been answered. Any
    // outcome other than a new list of shortcuts, such as a refusal code, ends the review with no
    // signal.
    void operator()() {
        auto answer = ask_unbidden(portal.queue, std::move(app_id), parent_window, portals::dialog(std::move(dialog)));
        auto outcome = portal.shortcuts->chose(handle, asked, std::move(answer));
        const auto* listed = std::get_if<shortcuts::Proposed>(&outcome);
        if (!listed) return;
        const auto on_bus = bus.lock();
        // emitted is empty when the bus has gone, and otherwise holds the result of the emission.
        // Both a missing bus and a failed emission are logged; the missing bus is reported as a
        // disconnection.
        auto emitted = on_bus ? on_bus->with([&](dbus::Connection& connection) {
            return connection.emit({portal_path, global_shortcuts_interface_name, "ShortcutsChanged",
                                    {dbus::Variant(dbus::ObjectPath{handle}), described(*listed)}});
        })
                              : std::nullopt;
        if (!emitted || !*emitted)
            log::warn(global_shortcuts_target, "an application was not told its global shortcuts changed",
                      {log::Field::plain("why", emitted ? emitted->error().text() : dbus::Error::disconnected().text())});
    }
};

// Answers the call at once with no values, whatever happens. The review starts only when the
// session exists, has an app id, and review proposes something; otherwise nothing is shown.
void configure_shortcuts(const GlobalShortcuts& portal, const std::weak_ptr<PortalBus>& bus,
                         dbus::Invocation invocation) {
    auto read = *invocation.read<dbus::ObjectPath, std::string, dbus::VariantMap>();
    const std::string handle = std::get<0>(read).value;
    const std::string parent_window = std::move(std::get<1>(read));
    // current, review and app_id are read under the same look, so the Review is built from one
    // consistent view of the model.
    auto review = portal.shortcuts->look([&](const shortcuts::GlobalShortcuts& model) -> std::optional<Review> {
        auto asked = model.current(handle);
        if (!asked) return std::nullopt;
        auto proposed = model.review(handle, *asked);
        auto app_id = model.app_id(handle);
        if (!proposed || !app_id) return std::nullopt;
        return Review{portal, bus, handle, std::move(*app_id), parent_window, std::move(*asked), std::move(*proposed)};
    });
    if (review) {
        // The Review is moved into the thread, which owns it until it ends. A failed spawn is
        // logged, and the call is still answered.
        auto started = Thread::spawn_detached("shortcuts review", std::move(*review));
        if (!started)
            log::warn(global_shortcuts_target, "global shortcuts cannot be reviewed without a thread",
                      {log::Field::plain("why", started.error().text())});
    }
    invocation.reply({});
}

}  // namespace

// Builds the a(sa{sv}) value used both in BindShortcuts and ListShortcuts results and in
// ShortcutsChanged. Each shortcut gives a description and a trigger_description, with a missing
// trigger sent as an empty string.
dbus::Variant described(const shortcuts::Proposed& listed) {
    Entries entries;
    for (const auto& shortcut : listed)
        entries.emplace_back(shortcut.id,
                             dbus::VariantMap{{"description", dbus::Variant(shortcut.description)},
                                              {"trigger_description", dbus::Variant(shortcut.trigger.value_or(""))}});
    return dbus::Variant::of(entries);
}

// The results map of a response, with the described shortcuts under the key "shortcuts".
dbus::VariantMap results(const shortcuts::Proposed& listed) {
    return {{"shortcuts", described(listed)}};
}

// Registers the four methods, the three signals and the Version property. Each handler captures
// its own copies of the portal, the sessions and the weak bus, since handlers outlive this call.
dbus::Interface global_shortcuts_interface(GlobalShortcuts portal, std::shared_ptr<Sessions> sessions,
                                           std::weak_ptr<PortalBus> bus) {
    const std::vector<dbus::Arg> signal_args{
        {"session_handle", "o"}, {"shortcut_id", "s"}, {"timestamp", "t"}, {"options", "a{sv}"}};
    dbus::Interface interface{global_shortcuts_interface_name,
                              {},
                              {},
                              {{"Activated", signal_args},
                               {"Deactivated", signal_args},
                               {"ShortcutsChanged", {{"session_handle", "o"}, {"shortcuts", "a(sa{sv})"}}}},
                              global_shortcuts_introspection};
    // Version always answers 2, which agrees with the const change annotation in the introspection
    // text.
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{2}); }, {}});
    // The response code and results map that CreateSession, BindShortcuts and ListShortcuts all
    // return. ConfigureShortcuts returns nothing.
    const std::vector<dbus::Arg> answered{{"", "u"}, {"", "a{sv}"}};
    interface.methods.push_back(
        {"CreateSession",
         {{"_handle", "o"}, {"session_handle", "o"}, {"app_id", "s"}, {"_options", "a{sv}"}},
         answered,
         [portal, sessions, bus](dbus::Invocation invocation) {
             create_session(portal, sessions, bus, std::move(invocation));
         }});
    interface.methods.push_back(
        {"BindShortcuts",
         {{"handle", "o"}, {"session_handle", "o"}, {"shortcuts", "a(sa{sv})"}, {"parent_window", "s"}, {"_options", "a{sv}"}},
         answered,
         [portal, bus](dbus::Invocation invocation) {
             // Only BindShortcuts is handed to a worker, because it waits for the dialog. The
             // other handlers answer inside the handler itself.
             answer_from_a_worker(std::move(invocation),
                                  [portal, bus](dbus::Invocation call) { bind_shortcuts(portal, bus, std::move(call)); });
         }});
    interface.methods.push_back({"ListShortcuts", {{"_handle", "o"}, {"session_handle", "o"}}, answered,
                                 [portal](dbus::Invocation invocation) { list_shortcuts(portal, std::move(invocation)); }});
    interface.methods.push_back(
        {"ConfigureShortcuts",
         {{"session_handle", "o"}, {"parent_window", "s"}, {"_options", "a{sv}"}},
         {},
         [portal, bus](dbus::Invocation invocation) { configure_shortcuts(portal, bus, std::move(invocation)); }});
    return interface;
}

}  // namespace velmora::compositor::portals
