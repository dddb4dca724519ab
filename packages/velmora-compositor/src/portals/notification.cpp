// The Notification portal: reading the application's dictionary, and ActionInvoked.
#include "velmora/compositor/portals/notification.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace pn = host::portal_notifications;

namespace {

constexpr const char* notification_target = "velmora_compositor::portals::notification";
constexpr const char* notification_interface_name = "org.freedesktop.impl.portal.Notification";
// The error name given when the store refuses one more notification from an application.
constexpr const char* limits_exceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
// 256 KiB and one byte: enough for the store to see that an icon is too large.
constexpr std::size_t icon_read_limit = 262145;
// An action's target is held with its notification and handed back whole when it is used: a
// few values, never a document.
constexpr std::size_t action_target_limit = 4096;

constexpr const char* notification_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Notification\">\n"
    "  <method name=\"AddNotification\">\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"notification\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"RemoveNotification\">\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"id\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <signal name=\"ActionInvoked\">\n"
    "   <arg type=\"s\" name=\"app_id\"/>\n"
    "   <arg type=\"s\" name=\"id\"/>\n"
    "   <arg type=\"s\" name=\"action\"/>\n"
    "   <arg type=\"av\" name=\"parameter\"/>\n"
    "  </signal>\n"
    "  <!--\n"
    "   No categories or button purposes: the shell draws every notification\n"
    "   the same.\n"
    "  -->\n"
    "  <property name=\"SupportedOptions\" type=\"a{sv}\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

// Empty when the key is missing; otherwise it is whatever as<T> gives for the stored value.
template <class T>
std::optional<T> take(const dbus::VariantMap& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    return found->second.as<T>();
}

// Hands back the value unconverted, for keys whose type is left to the caller.
std::optional<dbus::Variant> any(const dbus::VariantMap& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    return found->second;
}

// Every element a dictionary, directly or inside a variant; otherwise no buttons at all.
std::vector<pn::PortalButton> buttons(const dbus::VariantMap& dictionary) {
    // Anything but an array under "buttons" means no buttons.
    const auto value = any(dictionary, "buttons");
    if (!value || value->type() != 'a') return {};
    std::vector<dbus::VariantMap> maps;
    for (const dbus::Variant& element : value->items()) {
        std::optional<dbus::VariantMap> map = element.as<dbus::VariantMap>();
        // An element may be a dictionary wrapped in a variant; one level of wrapping is removed.
        if (!map)
            if (auto inner = element.as<dbus::Variant>()) map = inner->as<dbus::VariantMap>();
        // A single element that is not a dictionary discards every button, not just that one.
        if (!map) return {};
        maps.push_back(std::move(*map));
    }
    std::vector<pn::PortalButton> out;
    for (const dbus::VariantMap& map : maps) {
        auto label = take<std::string>(map, "label");
        auto action = take<std::string>(map, "action");
        // A dictionary without a string label or action is skipped alone, and the rest are kept.
        if (!label || !action) continue;
        out.push_back({std::move(*label), std::move(*action), any(map, "target")});
    }
    return out;
}

// A regular file only: a pipe held open by its writer would block the read for ever.
std::optional<pn::Icon> icon_from(int fd) {
    struct stat status {};
    // This refuses a descriptor that cannot be stat'ed or is not a regular file before any read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    // The loop reads in 16 KiB chunks up to icon_read_limit. For a 300000-byte file, sixteen full
    // reads give 262144 bytes, then one read of 1 byte stops the loop at 262145. pread at an
    // explicit offset starts at 0 and leaves the descriptor's own position unchanged.
    while (bytes.size() < icon_read_limit) {
        const std::size_t want = std::min(sizeof buffer, icon_read_limit - bytes.size());
        const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(bytes.size()));
        // A read cut short by a signal is tried again at the same offset.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        // End of file; a short file gives all its bytes.
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // Size is not judged here: a result of exactly 262145 bytes tells the store the file was
    // larger than it accepts.
    return pn::IconBytes{std::move(bytes)};
}

std::optional<pn::Icon> icon(const dbus::VariantMap& dictionary) {
    const auto value = any(dictionary, "icon");
    // Because the signature is "(sv)", the first item is a string and the second a variant, so
    // both dereferences below hold.
    if (!value || value->signature() != "(sv)") return std::nullopt;
    const std::string kind = *value->items()[0].as<std::string>();
    const dbus::Variant inner = *value->items()[1].as<dbus::Variant>();
    if (kind == "themed") {
        if (auto names = inner.as<std::vector<std::string>>()) return pn::ThemedIcon{std::move(*names)};
    } else if (kind == "bytes") {
        if (const auto* bytes = inner.byte_data()) return pn::IconBytes{*bytes};
    } else if (kind == "file-descriptor") {
        if (auto fd = inner.as<dbus::UnixFd>()) return icon_from(fd->get());
    }
    // An unknown kind, or an inner value of the wrong type for its kind, gives no icon.
    return std::nullopt;
}

// What a target holds: its texts' and byte arrays' bytes, eight for any other value.
std::size_t target_bytes(const dbus::Variant& value) {
    // Byte arrays count their length, and strings, object paths and signatures count their text.
    // Containers sum their items, and a value with no items counts 8. For example, an array
    // holding "ab" and "cde" counts 5, and a struct of a string "ab" and a uint32 counts 2 + 8 =
    // 10.
    if (const auto* bytes = value.byte_data()) return bytes->size();
    for (const char code : {'s', 'o', 'g'})
        if (const auto* text = value.basic<std::string>(code)) return text->size();
    std::size_t sum = value.items().empty() ? 8 : 0;
    for (const dbus::Variant& item : value.items()) sum += target_bytes(item);
    return sum;
}

// Why AddNotification is refused, if it is: the counts of the dialogs' calls (limits.hpp) and
// the Notifications interface's, and keys past what is handed back. Texts are cut by the store.
std::optional<std::string> refusal(const dbus::Body& body, const std::string& app_id, const std::string& id,
                                   const dbus::VariantMap& dictionary) {
    using host::notifications::key_limit;
    using host::notifications::most_actions;
    // The body as a whole is checked first against the shared limits, and that refusal is prefixed
    // with "refused: ".
    if (auto beyond = beyond_limits(body)) return "refused: " + *beyond;
    if (app_id.size() > label_limit) return "an app id is longer than " + std::to_string(label_limit) + " bytes";
    if (id.size() > key_limit) return "a notification id is longer than " + std::to_string(key_limit) + " bytes";
    const std::vector<pn::PortalButton> offered = buttons(dictionary);
    // A default action counts as one more action, just as ServerStore adds a "default" action
    // beside the buttons.
    if (offered.size() + (dictionary.contains("default-action") ? 1 : 0) > most_actions)
        return "at most " + std::to_string(most_actions) + " actions are taken";
    const std::string too_large = "an action's target holds more than " + std::to_string(action_target_limit) + " bytes";
    // Buttons are parsed here the same way read parses them, so exactly the buttons that would be
    // stored are the ones checked.
    for (const pn::PortalButton& button : offered) {
        if (button.action.size() > key_limit) return "an action is longer than " + std::to_string(key_limit) + " bytes";
        if (button.target && target_bytes(*button.target) > action_target_limit) return too_large;
    }
    // The default action is not among the buttons, so its name and target are checked separately.
    if (auto name = take<std::string>(dictionary, "default-action"); name && name->size() > key_limit)
        return "an action is longer than " + std::to_string(key_limit) + " bytes";
    if (auto target = any(dictionary, "default-action-target"); target && target_bytes(*target) > action_target_limit)
        return too_large;
    return std::nullopt;
}

// A missing, non-string or unrecognised priority falls to Normal, because an empty optional never
// equals a string.
pn::Priority priority(const dbus::VariantMap& dictionary) {
    const auto value = take<std::string>(dictionary, "priority");
    if (value == "low") return pn::Priority::Low;
    if (value == "high") return pn::Priority::High;
    if (value == "urgent") return pn::Priority::Urgent;
    return pn::Priority::Normal;
}

}  // namespace

namespace notification {

// A missing or mistyped title or body becomes an empty string. A default action exists only when
// "default-action" is a string, and its target stays empty when absent. The icon's descriptor, if
// any, is read here.
pn::PortalNotification read(const dbus::VariantMap& dictionary) {
    pn::PortalNotification out;
    out.title = take<std::string>(dictionary, "title").value_or("");
    out.body = take<std::string>(dictionary, "body").value_or("");
    out.priority = priority(dictionary);
    if (auto name = take<std::string>(dictionary, "default-action"))
        out.default_action = pn::Action{std::move(*name), any(dictionary, "default-action-target")};
    out.buttons = buttons(dictionary);
    out.display_hints = take<std::vector<std::string>>(dictionary, "display-hint").value_or(std::vector<std::string>{});
    out.icon = icon(dictionary);
    return out;
}

// The parameter array holds the action's target, when it has one, then a dictionary with the
// activation token. With target "x" it becomes ["x", {"activation-token": token}], and without a
// target it holds only the dictionary.
void invoked(PortalBus& bus, pn::Invoked used, std::string token) {
    std::vector<dbus::Variant> parameter;
    if (used.parameter) parameter.push_back(*used.parameter);
    parameter.push_back(dbus::Variant::of(dbus::VariantMap{{"activation-token", dbus::Variant(std::move(token))}}));
    dbus::Body body{dbus::Variant(used.app_id), dbus::Variant(used.id), dbus::Variant(std::move(used.action)),
                    dbus::Variant::of(parameter)};
    auto sent = bus.with([&](dbus::Connection& connection) {
        return connection.emit({portal_path, notification_interface_name, "ActionInvoked", std::move(body)});
    });
    // An empty result means no connection, and a false one means the emit failed. Either way the
    // failure is only logged and the action is not sent again.
    if (!sent || !*sent)
        log::warn(notification_target, "a portal notification's action could not be said",
                  {log::Field::plain("why", sent ? sent->error().text() : "the portal has left the bus"),
                   log::Field::text("id", used.id)});
}

}  // namespace notification

dbus::Interface notification_interface(std::shared_ptr<PortalNotificationStore> store) {
    // The signal's arguments are declared here, and the introspection text is handed over as
    // written.
    dbus::Interface interface{notification_interface_name, {}, {}, {{"ActionInvoked", {{"app_id", "s"}, {"id", "s"}, {"action", "s"}, {"parameter", "av"}}}},
                              notification_introspection};
    interface.methods.push_back({"AddNotification", {{"app_id", "s"}, {"id", "s"}, {"notification", "a{sv}"}}, {},
                                 [store](dbus::Invocation invocation) {
                                     // Reads the call's three arguments.
                                     auto [app_id, id, dictionary] =
                                         *invocation.read<std::string, std::string, dbus::VariantMap>();
                                     // Refusal is decided before read, so a refused call never has
                                     // its icon's descriptor read.
                                     if (auto refused = refusal(invocation.message().body, app_id, id, dictionary))
                                         return invocation.reply_error(dbus::Error::invalid_args(std::move(*refused)));
                                     // The store's refusal is reported as LimitsExceeded with the
                                     // per-application limit in the message.
                                     if (!store->add_from_portal(std::move(app_id), std::move(id), notification::read(dictionary)))
                                         return invocation.reply_error(
                                             {limits_exceeded, "an application holds at most " +
                                                                   std::to_string(portal_notifications_limit) + " notifications"});
                                     invocation.reply({});
                                 }});
    interface.methods.push_back({"RemoveNotification", {{"app_id", "s"}, {"id", "s"}}, {},
                                 [store](dbus::Invocation invocation) {
                                     auto [app_id, id] = *invocation.read<std::string, std::string>();
                                     // Replies with success whether or not such a notification
                                     // existed.
                                     store->remove_from_portal(app_id, id);
                                     invocation.reply({});
                                 }});
    // Both properties are constants: an empty SupportedOptions dictionary and version 2.
    interface.properties.push_back({"SupportedOptions", "a{sv}", [] { return dbus::Variant::of(dbus::VariantMap{}); }, {}});
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{2}); }, {}});
    return interface;
}

namespace {

// Adapts the portal's notifications to the NotificationServer's Notify request, keeping each
// portal action name and target so the server can report them back.
class ServerStore : public PortalNotificationStore {
public:
    explicit ServerStore(NotificationServer server) : server_(std::move(server)) {}

    // Actions go in as key, label pairs, the default first with an empty label and then buttons
    // keyed by their index. With a default action and two buttons the list is "default", "", "0",
    // first label, "1", second label, and buttons maps each key back to the portal action and
    // target.
    bool add_from_portal(std::string app_id, std::string id, pn::PortalNotification notification) override {
        host::notifications::Notify request;
        std::vector<pn::Button> buttons;
        if (notification.default_action) {
            request.actions.insert(request.actions.end(), {"default", ""});
            buttons.push_back({"default", notification.default_action->name, notification.default_action->target});
        }
        for (std::size_t i = 0; i < notification.buttons.size(); ++i) {
            pn::PortalButton& button = notification.buttons[i];
            request.actions.insert(request.actions.end(), {std::to_string(i), button.label});
            buttons.push_back({std::to_string(i), std::move(button.action), std::move(button.target)});
        }
        const bool persistent = std::find(notification.display_hints.begin(), notification.display_hints.end(),
                                          "persistent") != notification.display_hints.end();
        // A "persistent" display hint gives a timeout of 0; otherwise -1 is sent.
        request.expire_timeout = persistent ? 0 : -1;
        // Indexed by the priority's integer value, so high shares urgency 1 with normal and only
        // urgent reaches 2.
        constexpr std::uint8_t urgency[] = {0, 1, 1, 2};  // low, normal, high, urgent
        request.hints.urgency = urgency[static_cast<int>(notification.priority)];
        request.summary = std::move(notification.title);
        request.body = std::move(notification.body);
        // Only themed and byte icons are carried over; the request's icon is left as it is
        // otherwise.
        if (notification.icon) {
            if (auto* themed = std::get_if<pn::ThemedIcon>(&*notification.icon))
                request.icon = host::notifications::Themed{std::move(themed->names)};
            if (auto* bytes = std::get_if<pn::IconBytes>(&*notification.icon))
                request.icon = host::notifications::Bytes{std::string(bytes->bytes.begin(), bytes->bytes.end())};
        }
        // The server's result is taken as refusal when it is 0.
        return server_.add_from_portal(std::move(app_id), std::move(id), std::move(request), std::move(buttons)) != 0;
    }
    void remove_from_portal(const std::string& app_id, const std::string& id) override {
        server_.remove_from_portal(app_id, id);
    }
    void portal_listener(std::function<void(pn::Invoked, std::string)> listener) override {
        server_.listen_for_portal_actions(std::move(listener));
    }

private:
    NotificationServer server_;
};

}  // namespace

// The store keeps its own copy of the server handle.
std::shared_ptr<PortalNotificationStore> portal_side_of(const NotificationServer& server) {
    return std::make_shared<ServerStore>(server);
}

}  // namespace velmora::compositor::portals
