// The Background portal.
#include "velmora/compositor/portals/background.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/host/desktop_files/autostart.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target for this file's messages.
constexpr const char* background_target = "velmora_compositor::portals::background";
constexpr const char* background_interface_name = "org.freedesktop.impl.portal.Background";

// Introspection XML for the interface; the signatures registered in background_interface and the
// RunningApplicationsChanged signal must agree with it.
constexpr const char* background_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Background\">\n"
    "  <!--\n"
    "   Each application with a window: `1` running, `2` focused. The frontend\n"
    "   reads an application missing here as running without a window.\n"
    "  -->\n"
    "  <method name=\"GetAppState\">\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Tell the user that `name` runs without a window, and let it go on.\n"
    "\n"
    "   A notification rather than a dialog: an application asked already,\n"
    "   through the frontend's access dialog, so this only informs.\n"
    "  -->\n"
    "  <method name=\"NotifyBackground\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Write or remove `app_id`'s autostart entry. `false` when it does not\n"
    "   start with the session, including when the entry could not be written.\n"
    "  -->\n"
    "  <method name=\"EnableAutostart\">\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"b\" name=\"enable\" direction=\"in\"/>\n"
    "   <arg type=\"as\" name=\"commandline\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"flags\" direction=\"in\"/>\n"
    "   <arg type=\"b\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <signal name=\"RunningApplicationsChanged\"/>\n"
    " </interface>\n";

// The reply NotifyBackground always gives: response 0 with a "result" of 2, whether or not the
// notification was shown.
dbus::Body let_it_run() {
    return {dbus::Variant(std::uint32_t{0}), dbus::Variant::of(dbus::VariantMap{{"result", dbus::Variant(std::uint32_t{2})}})};
}

void notify_background(const std::weak_ptr<PortalBus>& weak_bus, dbus::Invocation invocation) {
    // The handle is read but not used; the app id serves as the notification's icon and as a log
    // field.
    auto [handle, caller, name] = *invocation.read<dbus::ObjectPath, std::string, std::string>();
    const std::string app_id = caller;
    // An empty display name falls back to the app id. For example, name "" with app
    // "org.example.App" gives the summary "org.example.App is running in the background".
    const std::string shown = name.empty() ? app_id : name;
    // Notify's arguments follow the notification spec's order: app name, replaces_id 0 for a new
    // notification, icon, summary, an empty body, no actions, no hints, and -1 to leave the
    // timeout to the server.
    dbus::MethodCall notify{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "Notify",
                            dbus::pack(shown, std::uint32_t{0}, app_id, shown + " is running in the background",
                                       std::string(), std::vector<std::string>{}, dbus::VariantMap{}, std::int32_t{-1})};
    const auto bus = weak_bus.lock();
    // The reply waits for the notification server, not on this thread.
    auto held = std::make_shared<dbus::Invocation>(std::move(invocation));
    // Runs exactly once, either from the bus reply or, when nothing was sent, directly below. A
    // failure is logged as a warning, and the caller still gets let_it_run.
    const auto answered = [held, app_id](const Result<dbus::Message, dbus::Error>& reply) {
        if (!reply)
            log::warn(background_target, "the user was not told an application runs in the background",
                      {log::Field::plain("why", reply.error().text()), log::Field::text("app_id", app_id)});
        held->reply(let_it_run());
    };
    // False when the bus is gone or with does not run the lambda; the caller is then answered with
    // a disconnected error.
    const bool sent = bus && bus->with([&](dbus::Connection& connection) {
        connection.call_async(std::move(notify), answered);
        return true;
    });
    if (!sent) answered(fail(dbus::Error::disconnected()));
}

// Runs on a worker, and every path replies with a single boolean, which is false on any failure.
void enable_autostart(const std::optional<std::filesystem::path>& config_home, dbus::Invocation invocation) {
    auto [app_id, enable, commandline, flags] = *invocation.read<std::string, bool, std::vector<std::string>, std::uint32_t>();
    if (!config_home) {
        log::warn(background_target, "nowhere to keep autostart entries: neither XDG_CONFIG_HOME nor HOME is set",
                  {log::Field::text("app_id", app_id)});
        return invocation.reply({dbus::Variant(false)});
    }
    // Only the lowest bit of flags is passed on, as a bool, and any other bits are ignored. On
    // success, the boolean that set returns becomes the reply.
    auto set = host::autostart::set(*config_home, app_id, enable, commandline, (flags & 1u) != 0);
    if (!set) {
        log::warn(background_target, "an autostart entry could not be changed",
                  {log::Field::plain("why", set.error().message), log::Field::text("app_id", app_id)});
        return invocation.reply({dbus::Variant(false)});
    }
    invocation.reply({dbus::Variant(*set)});
}

}  // namespace

// Builds the interface with its one signal. GetAppState answers inline from the shared running-app
// state, NotifyBackground answers from an asynchronous Notify call, and EnableAutostart answers
// from a worker.
dbus::Interface background_interface(SharedRunningApps running, std::optional<std::filesystem::path> config_home,
                                     std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{background_interface_name, {}, {}, {{"RunningApplicationsChanged", {}}}, background_introspection};
    interface.methods.push_back({"GetAppState", {}, {{"", "a{sv}"}}, [running](dbus::Invocation invocation) {
                                     dbus::VariantMap states;
                                     // Each id becomes a key with its state as a variant value; if
                                     // an id repeats, emplace keeps the first state.
                                     running->with([&](const RunningApps& apps) {
                                         for (const auto& [id, state] : apps.apps) states.emplace(id, dbus::Variant(state));
                                     });
                                     invocation.reply({dbus::Variant::of(states)});
                                 }});
    interface.methods.push_back({"NotifyBackground",
                                 {{"_handle", "o"}, {"app_id", "s"}, {"name", "s"}},
                                 {{"", "u"}, {"", "a{sv}"}},
                                 [bus](dbus::Invocation invocation) { notify_background(bus, std::move(invocation)); }});
    interface.methods.push_back({"EnableAutostart",
                                 {{"app_id", "s"}, {"enable", "b"}, {"commandline", "as"}, {"flags", "u"}},
                                 {{"", "b"}},
                                 [config_home = std::move(config_home)](dbus::Invocation invocation) {
                                     // The entry is a file: never written on the connection's thread.
                                     answer_from_a_worker(std::move(invocation), [config_home](dbus::Invocation call) {
                                         enable_autostart(config_home, std::move(call));
                                     });
                                 }});
    return interface;
}

// Only logs on failure: an empty sent means with had no connection, while a false result carries
// the emit error.
void running_apps_changed(PortalBus& bus) {
    auto sent = bus.with([](dbus::Connection& connection) {
        return connection.emit({portal_path, background_interface_name, "RunningApplicationsChanged", {}});
    });
    if (!sent || !*sent)
        log::warn(background_target, "the frontend was not told the running applications changed",
                  {log::Field::plain("why", sent ? sent->error().text() : "the portal has left the bus")});
}

}  // namespace velmora::compositor::portals
