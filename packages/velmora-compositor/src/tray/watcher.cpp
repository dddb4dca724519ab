// The status-notifier watcher object: registrations are queued for the tray thread, so the
// bus connection's thread never waits on it.
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::tray {

namespace {

// The introspection text for the watcher interface, which lists the methods, signals and
// properties registered below.
constexpr const char* introspection =
    " <interface name=\"org.kde.StatusNotifierWatcher\">\n"
    "  <!-- Queues an item registration for the worker, so the bus executor never\n"
    " blocks.\n"
    "  -->\n"
    "  <method name=\"RegisterStatusNotifierItem\">\n"
    "   <arg type=\"s\" name=\"service\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- Ignores other hosts: this compositor is the only tray.\n"
    "  -->\n"
    "  <method name=\"RegisterStatusNotifierHost\">\n"
    "   <arg type=\"s\" name=\"_service\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <signal name=\"StatusNotifierItemRegistered\">\n"
    "   <arg type=\"s\" name=\"service\"/>\n"
    "  </signal>\n"
    "  <signal name=\"StatusNotifierItemUnregistered\">\n"
    "   <arg type=\"s\" name=\"service\"/>\n"
    "  </signal>\n"
    "  <signal name=\"StatusNotifierHostRegistered\"/>\n"
    "  <property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>\n"
    "  <property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>\n"
    " </interface>\n";

// Error name sent back when a registration is refused for exceeding a limit.
constexpr const char* limits_exceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

}  // namespace

// The caller must hold the watcher's lock. Per connection, held plus queued items must stay below
// the per-connection cap, so a sender holding 2 with 1 queued counts 3. The total of listed items
// and all queued registrations must stay below the overall cap.
std::optional<std::string> Watcher::refusal(const std::string& sender) const {
    const auto count = [&](const std::map<std::string, std::size_t>& counts) {
        const auto found = counts.find(sender);
        return found == counts.end() ? std::size_t{0} : found->second;
    };
    if (count(held) + count(queued) >= most_items_per_connection)
        return "a connection registers at most " + std::to_string(most_items_per_connection) + " tray items";
    if (items.size() + queued_in_all >= most_items)
        return "the tray holds at most " + std::to_string(most_items) + " items";
    return std::nullopt;
}

dbus::Interface watcher_interface(std::shared_ptr<Watcher> watcher) {
    dbus::Interface interface{watcher_name, {}, {}, {}, introspection};
    interface.methods.push_back({"RegisterStatusNotifierItem", {{"service", "s"}}, {}, [watcher](dbus::Invocation call) {
                                     const std::string& sender = call.message().sender;
                                     // A call with no sender is answered with success but queues
                                     // nothing.
                                     if (sender.empty()) {
                                         call.reply({});
                                         return;
                                     }
                                     auto [service] = *call.read<std::string>();
                                     // Services longer than service_limit bytes are refused before
                                     // any counting.
                                     if (service.size() > service_limit) {
                                         call.reply_error(dbus::Error::invalid_args(
                                             "a service is at most " + std::to_string(service_limit) + " bytes"));
                                         return;
                                     }
                                     {
                                         // The check and the counting happen under one lock, so
                                         // two concurrent calls cannot both take the last free
                                         // slot.
                                         std::lock_guard hold(watcher->lock);
                                         if (auto refused = watcher->refusal(sender)) {
                                             call.reply_error(dbus::Error{limits_exceeded, std::move(*refused)});
                                             return;
                                         }
                                         ++watcher->queued[sender];
                                         ++watcher->queued_in_all;
                                     }
                                     // The event is posted after the lock is released, and the
                                     // reply does not wait for the tray thread.
                                     watcher->events.send(Register{std::move(service), sender});
                                     call.reply({});
                                 }});
    interface.methods.push_back(
        {"RegisterStatusNotifierHost", {{"_service", "s"}}, {}, [](dbus::Invocation call) { call.reply({}); }});
    interface.signals = {{"StatusNotifierItemRegistered", {{"service", "s"}}},
                         {"StatusNotifierItemUnregistered", {{"service", "s"}}},
                         {"StatusNotifierHostRegistered", {}}};
    // Both of these properties return fixed values.
    interface.properties.push_back({"IsStatusNotifierHostRegistered", "b", [] { return dbus::Variant(true); }, {}});
    interface.properties.push_back({"ProtocolVersion", "i", [] { return dbus::Variant(std::int32_t{0}); }, {}});
    interface.properties.push_back({"RegisteredStatusNotifierItems", "as", [watcher] {
                                        // The list is read under the lock because the tray thread
                                        // replaces it in listed().
                                        std::lock_guard hold(watcher->lock);
                                        return dbus::Variant::of(watcher->items);
                                    }, {}});
    return interface;
}

void Hosting::listed(const std::optional<std::string>& registered, const std::optional<std::string>& unregistered) {
    std::vector<std::string> ids = registry.ids();
    {
        // The watcher's copy of the ids and held counts is updated before any signal is sent, so a
        // property read after a signal sees the new list.
        std::lock_guard hold(watcher->lock);
        watcher->items = ids;
        watcher->held = registry.held();
    }
    const auto signal = [&](const char* interface, const char* member, dbus::Body body) {
        return bus.emit(dbus::Signal{watcher_path, interface, member, std::move(body)});
    };
    dbus::VariantMap changed{{"RegisteredStatusNotifierItems", dbus::Variant::of(ids)}};
    auto sent = signal("org.freedesktop.DBus.Properties", "PropertiesChanged",
                       dbus::pack(std::string(watcher_name), changed, std::vector<std::string>{}));
    // PropertiesChanged comes first, then the registered or unregistered signal; once a send
    // fails, the signals after it are skipped and only a warning is logged.
    if (sent && registered) sent = signal(watcher_name, "StatusNotifierItemRegistered", dbus::pack(*registered));
    if (sent && unregistered) sent = signal(watcher_name, "StatusNotifierItemUnregistered", dbus::pack(*unregistered));
    if (!sent)
        log::warn(target, "the tray could not say its items changed", {log::Field::plain("why", sent.error().text())});
}

}  // namespace velmora::compositor::tray
