// The DynamicLauncher portal.
#include "velmora/compositor/portals/dynamic_launcher.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/host/codecs/launcher_icon.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target for this portal's messages.
constexpr const char* dynamic_launcher_target = "velmora_compositor::portals::dynamic_launcher";
constexpr const char* dynamic_launcher_interface_name = "org.freedesktop.impl.portal.DynamicLauncher";

// Introspection XML. Its methods and properties agree with the entries
// `dynamic_launcher_interface` adds.
constexpr const char* dynamic_launcher_introspection =
    " <interface name=\"org.freedesktop.impl.portal.DynamicLauncher\">\n"
    "  <!--\n"
    "   Ask, and answer with the name the user chose and the icon unchanged.\n"
    "  -->\n"
    "  <method name=\"PrepareInstall\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
    "   <arg type=\"v\" name=\"icon_v\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Refused for every application, so each install shows the dialog.\n"
    "  -->\n"
    "  <method name=\"RequestInstallToken\">\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"SupportedLauncherTypes\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    "  <property name=\"version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

// The `launcher_type` option value that `launcher_dialog` treats as a web app. It is also OR-ed
// into `supported_launcher_types`.
constexpr std::uint32_t webapp = 2;
// Applications and web apps.
constexpr std::uint32_t supported_launcher_types = 1 | webapp;

// Only an icon given as its bytes, ("bytes", <ay>), can be shown.
std::optional<std::string> shown_icon(const dbus::Variant& icon) {
    // Only the `(sv)` form is accepted. The first item must be the string "bytes" and the second a
    // variant holding bytes. File or themed icon forms give no icon, and the dialog shows none.
    if (icon.signature() != "(sv)") return std::nullopt;
    if (icon.items()[0].as<std::string>() != "bytes") return std::nullopt;
    const auto bytes = icon.items()[1].as<dbus::Variant>();
    // A second item that is not a variant, or a variant without byte data, leaves `data` null and
    // so gives no icon.
    const auto* data = bytes ? bytes->byte_data() : nullptr;
    if (data == nullptr) return std::nullopt;
    // The bytes are viewed in place as a `string_view` and handed to `icon_url`, which builds the
    // string the dialog shows.
    return host::launcher_icon::icon_url(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void prepare_install(const std::shared_ptr<Queue>& queue, const std::weak_ptr<PortalBus>& weak_bus,
                     dbus::Invocation invocation) {
    auto [handle, app_id, parent_window, name, icon, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::string, dbus::Variant, dbus::VariantMap>();
    // `modal` defaults to true. When it is false, an empty window string is passed to `ask_user`
    // instead of `parent_window`.
    const bool modal = dbus::lookup<bool>(options, "modal").value_or(true);
    protocol::LauncherDialog dialog = launcher_dialog(name, icon, options);

    // This blocks until the user answers, which is why `PrepareInstall` runs on a worker.
    const protocol::PortalAnswer answer = ask_user(weak_bus, queue, handle.value, std::move(app_id), modal ? parent_window : "",
                                              protocol::PortalKind::DynamicLauncher{std::move(dialog)});
    // Any answer other than a DynamicLauncher one (canceled, refused or another kind) gets the
    // code from `unanswered` and an empty results map.
    const auto* chosen = answered_as<protocol::PortalAnswer::DynamicLauncher>(answer);
    if (!chosen)
        return invocation.reply(response(unanswered(answer)));
    // The name is the one the user settled on. The icon is the caller's own variant, echoed back
    // unchanged as the introspection says.
    invocation.reply(response(portals::chosen, dbus::VariantMap{{"name", dbus::Variant(chosen->name)}, {"icon", icon}}));
}

}  // namespace

// Missing options take defaults. `launcher_type` equal to 2 gives Webapp, while 1 or a missing
// value gives Application (an empty optional never equals 2). `editable_name` defaults to true,
// and `target` stays empty when absent.
protocol::LauncherDialog launcher_dialog(const std::string& name, const dbus::Variant& icon,
                                         const dbus::VariantMap& options) {
    return protocol::LauncherDialog{
        .name = name,
        .icon = shown_icon(icon),
        .launcher_type = dbus::lookup<std::uint32_t>(options, "launcher_type") == webapp ? protocol::LauncherType::Webapp
                                                                                       : protocol::LauncherType::Application,
        .target = dbus::lookup<std::string>(options, "target"),
        .editable_name = dbus::lookup<bool>(options, "editable_name").value_or(true),
    };
}

dbus::Interface dynamic_launcher_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{dynamic_launcher_interface_name, {}, {}, {}, dynamic_launcher_introspection};
    interface.methods.push_back(
        {"PrepareInstall",
         {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"name", "s"}, {"icon_v", "v"}, {"options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         [queue, bus](dbus::Invocation invocation) {
             // Asking the user blocks, so the call is handed to a worker along with copies of the
             // queue and the weak bus.
             answer_from_a_worker(std::move(invocation), [queue, bus](dbus::Invocation call) {
                 prepare_install(queue, bus, std::move(call));
             });
         }});
    interface.methods.push_back({"RequestInstallToken", {{"app_id", "s"}, {"_options", "a{sv}"}}, {{"", "u"}},
                                 [](dbus::Invocation invocation) {
                                     auto [app_id, options] = *invocation.read<std::string, dbus::VariantMap>();
                                     log::debug(dynamic_launcher_target, "no application installs launchers without asking",
                                                {log::Field::text("app_id", app_id)});
                                     // Every application gets 2, which the introspection describes
                                     // as refused. Each install therefore goes through
                                     // `PrepareInstall`'s dialog.
                                     invocation.reply({dbus::Variant(std::uint32_t{2})});
                                 }});
    interface.properties.push_back(
        {"SupportedLauncherTypes", "u", [] { return dbus::Variant(supported_launcher_types); }, {}});
    // This property is spelled `version` in lower case, as in this interface's XML, unlike the
    // Clipboard portal's `Version`.
    interface.properties.push_back({"version", "u", [] { return dbus::Variant(std::uint32_t{1}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals
