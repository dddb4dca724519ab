// The org.freedesktop.Notifications object: its members, the hints it reads and what each
// method does to the store.
#include <map>
#include <string_view>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::notifications {

namespace {

using host::notifications::Hints;
using host::notifications::ImageData;

// Counts a caller may pass; the texts themselves are cut by the store.
constexpr std::size_t most_hints = 64;
// A desktop entry's id names a file.
constexpr std::size_t desktop_entry_limit = 255;

const std::vector<std::string> capabilities = {"actions",     "body",        "icon-static",
                                               "inline-reply", "persistence", "x-kde-origin-name"};

constexpr const char* introspection =
    " <interface name=\"org.freedesktop.Notifications\">\n"
    "  <method name=\"GetCapabilities\">\n"
    "   <arg type=\"as\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!-- Store and publish a notification and return its id. A notification\n"
    " evicted to make room is reported as expired.\n"
    "  -->\n"
    "  <method name=\"Notify\">\n"
    "   <arg type=\"s\" name=\"app_name\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"replaces_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_icon\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"summary\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"body\" direction=\"in\"/>\n"
    "   <arg type=\"as\" name=\"actions\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"hints\" direction=\"in\"/>\n"
    "   <arg type=\"i\" name=\"expire_timeout\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!-- The application closing its notification. Closing one already gone\n"
    " emits nothing.\n"
    "  -->\n"
    "  <method name=\"CloseNotification\">\n"
    "   <arg type=\"u\" name=\"id\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- Name, vendor, version and the notification protocol's version.\n"
    "  -->\n"
    "  <method name=\"GetServerInformation\">\n"
    "   <arg type=\"s\" direction=\"out\"/>\n"
    "   <arg type=\"s\" direction=\"out\"/>\n"
    "   <arg type=\"s\" direction=\"out\"/>\n"
    "   <arg type=\"s\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <signal name=\"NotificationClosed\">\n"
    "   <arg type=\"u\" name=\"id\"/>\n"
    "   <arg type=\"u\" name=\"reason\"/>\n"
    "  </signal>\n"
    "  <signal name=\"ActionInvoked\">\n"
    "   <arg type=\"u\" name=\"id\"/>\n"
    "   <arg type=\"s\" name=\"action_key\"/>\n"
    "  </signal>\n"
    "  <signal name=\"ActivationToken\">\n"
    "   <arg type=\"u\" name=\"id\"/>\n"
    "   <arg type=\"s\" name=\"activation_token\"/>\n"
    "  </signal>\n"
    "  <signal name=\"NotificationReplied\">\n"
    "   <arg type=\"u\" name=\"id\"/>\n"
    "   <arg type=\"s\" name=\"text\"/>\n"
    "  </signal>\n"
    " </interface>\n";

// The hints as sent, each value unboxed and read in place: an image's pixels may be large,
// and are moved, never copied, into the request. A key that comes twice keeps its later value.
using HintMap = std::map<std::string_view, const dbus::Variant*>;

HintMap hint_map_of(const dbus::Variant& dictionary) {
    HintMap map;
    for (const dbus::Variant& entry : dictionary.items()) {
        const auto* key = entry.items()[0].basic<std::string>('s');
        const dbus::Variant& boxed = entry.items()[1];
        if (key != nullptr && boxed.type() == 'v') map.insert_or_assign(*key, &boxed.items().front());
    }
    return map;
}

template <class T>
std::optional<T> lookup(const HintMap& map, std::string_view key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second->as<T>();
}

const dbus::Variant* first_present(const HintMap& hints, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const auto found = hints.find(key); found != hints.end()) return found->second;
    }
    return nullptr;
}

// (iiibiiay) and any fields after them. `value` lies in arguments the call took from its
// invocation: its pixels are moved out of them.
std::optional<ImageData> image_of(const dbus::Variant* value) {
    if (value == nullptr || value->type() != '(' || value->items().size() < 7) return std::nullopt;
    const auto& f = value->items();
    const auto width = f[0].as<std::int32_t>();
    const auto height = f[1].as<std::int32_t>();
    const auto rowstride = f[2].as<std::int32_t>();
    const auto has_alpha = f[3].as<bool>();
    const auto bits = f[4].as<std::int32_t>();
    const auto channels = f[5].as<std::int32_t>();
    if (!width || !height || !rowstride || !has_alpha || !bits || !channels || f[6].byte_data() == nullptr)
        return std::nullopt;
    return ImageData{*width, *height, *rowstride, *has_alpha, *bits, *channels,
                     const_cast<dbus::Variant&>(f[6]).take_byte_data()};
}

Hints hints_of(const HintMap& map) {
    Hints hints;
    hints.urgency = lookup<std::uint8_t>(map, "urgency");
    hints.image = image_of(first_present(map, {"image-data", "image_data", "icon_data"}));
    if (const auto* path = first_present(map, {"image-path", "image_path"})) hints.image_path = path->as<std::string>();
    hints.resident = lookup<bool>(map, "resident").value_or(false);
    hints.origin_name = lookup<std::string>(map, "x-kde-origin-name");
    hints.desktop_entry = lookup<std::string>(map, "desktop-entry");
    return hints;
}

// Why the call is refused, if it is.
std::optional<std::string> refusal(const std::vector<std::string>& actions, const HintMap& hints) {
    using host::notifications::key_limit;
    using host::notifications::most_actions;
    if (actions.size() > 2 * most_actions)
        return "at most " + std::to_string(most_actions) + " actions are taken, not " + std::to_string(actions.size() / 2);
    for (std::size_t at = 0; at < actions.size(); at += 2) {
        if (actions[at].size() > key_limit)
            return "an action key is longer than " + std::to_string(key_limit) + " bytes: \"" +
                   utf8::cut(actions[at], key_limit) + "\"";
    }
    if (hints.size() > most_hints)
        return "at most " + std::to_string(most_hints) + " hints are taken, not " + std::to_string(hints.size());
    if (const auto entry = lookup<std::string>(hints, "desktop-entry"); entry && entry->size() > desktop_entry_limit)
        return "the desktop-entry hint is longer than " + std::to_string(desktop_entry_limit) + " bytes";
    return std::nullopt;
}

void notify(Store& store, dbus::Connection& bus, dbus::Invocation call) {
    // Only calls of the method's signature reach here. Read field by field, not as a tuple,
    // which would copy the hints (and an image's pixels) whole several times over.
    dbus::Body fields = call.take_body();
    std::vector<std::string> actions = *fields[5].as<std::vector<std::string>>();
    const HintMap hint_map = hint_map_of(fields[6]);
    if (auto refused = refusal(actions, hint_map)) {
        call.reply_error(dbus::Error::invalid_args(std::move(*refused)));
        return;
    }
    host::notifications::Notify request;
    request.app_name = *fields[0].as<std::string>();
    request.replaces_id = *fields[1].as<std::uint32_t>();
    request.app_icon = *fields[2].as<std::string>();
    request.summary = *fields[3].as<std::string>();
    request.body = *fields[4].as<std::string>();
    request.actions = std::move(actions);
    request.hints = hints_of(hint_map);
    request.expire_timeout = *fields[7].as<std::int32_t>();
    if (!call.message().sender.empty()) request.sender = call.message().sender;

    host::notifications::Admitted admitted;
    bool say = false;
    {
        std::lock_guard hold(store.lock);
        admitted = store.notifications.admit(std::move(request), now_ms());
        if (admitted.notified.evicted) say = !store.forget_portal_records(*admitted.notified.evicted);
        store.publish();
    }
    const host::notifications::Notified notified = admitted.notified;
    // Shown at once without its icon; the list goes again once the icon is made.
    store.draw(std::move(admitted));
    // Before the reply, so that the caller hears of the eviction first.
    if (say) closed(bus, *notified.evicted, 1);
    call.reply(dbus::pack(notified.id));
}

void close_notification(Store& store, dbus::Connection& bus, dbus::Invocation call) {
    const auto [id] = *call.read<std::uint32_t>();
    bool held = false;
    {
        std::lock_guard hold(store.lock);
        // Any caller closes any id: scripts close from another process what they sent, and
        // Notify's replacing by id is open to everyone anyway. A portal notification's record
        // is left to the portal.
        held = store.notifications.close(id);
        store.publish();
    }
    if (held) closed(bus, id, 3);
    call.reply({});
}

}  // namespace

dbus::Interface server_interface(std::shared_ptr<Store> store, dbus::Connection* bus) {
    dbus::Interface interface{interface_name, {}, {}, {}, introspection};
    interface.methods.push_back({"GetCapabilities", {}, {{"", "as"}}, [](dbus::Invocation call) {
                                     call.reply(dbus::pack(capabilities));
                                 }});
    interface.methods.push_back({"Notify",
                                 {{"app_name", "s"},
                                  {"replaces_id", "u"},
                                  {"app_icon", "s"},
                                  {"summary", "s"},
                                  {"body", "s"},
                                  {"actions", "as"},
                                  {"hints", "a{sv}"},
                                  {"expire_timeout", "i"}},
                                 {{"", "u"}},
                                 [store, bus](dbus::Invocation call) { notify(*store, *bus, std::move(call)); }});
    interface.methods.push_back({"CloseNotification", {{"id", "u"}}, {}, [store, bus](dbus::Invocation call) {
                                     close_notification(*store, *bus, std::move(call));
                                 }});
    interface.methods.push_back({"GetServerInformation", {}, {{"", "s"}, {"", "s"}, {"", "s"}, {"", "s"}},
                                 [](dbus::Invocation call) {
                                     call.reply(dbus::pack("Velmora", "Velmora", "0.0.0", "1.2"));
                                 }});
    interface.signals = {{"NotificationClosed", {{"id", "u"}, {"reason", "u"}}},
                         {"ActionInvoked", {{"id", "u"}, {"action_key", "s"}}},
                         {"ActivationToken", {{"id", "u"}, {"activation_token", "s"}}},
                         {"NotificationReplied", {{"id", "u"}, {"text", "s"}}}};
    return interface;
}

}  // namespace velmora::compositor::notifications
