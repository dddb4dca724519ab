// The RemoteDesktop portal's interface, its sessions' creation, device selection and end.
#include "velmora/compositor/portals/remote_desktop.hpp"

#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"

namespace velmora::compositor::portals {

namespace {

constexpr const char* remote_desktop_interface_name = "org.freedesktop.impl.portal.RemoteDesktop";

constexpr const char* remote_desktop_introspection =
    " <interface name=\"org.freedesktop.impl.portal.RemoteDesktop\">\n"
    "  <!--\n"
    "   Open a session that asks for every device until `SelectDevices` says\n"
    "   otherwise.\n"
    "  -->\n"
    "  <method name=\"CreateSession\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!-- Which devices to ask for, and whether and how to keep the grant. -->\n"
    "  <method name=\"SelectDevices\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Ask the user, unless a restore token stands for an earlier answer, and\n"
    "   start the session with what was granted.\n"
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
    "  <method name=\"NotifyPointerMotion\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"dx\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"dy\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- Refused: a stream is a screen this session shares, and it shares none. -->\n"
    "  <method name=\"NotifyPointerMotionAbsolute\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"stream\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"_x\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"_y\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"NotifyPointerButton\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"i\" name=\"button\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"state\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"NotifyPointerAxis\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"dx\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"dy\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- `axis` 0 is vertical and 1 horizontal; each step is one wheel click. -->\n"
    "  <method name=\"NotifyPointerAxisDiscrete\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"axis\" direction=\"in\"/>\n"
    "   <arg type=\"i\" name=\"steps\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"NotifyKeyboardKeycode\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"i\" name=\"keycode\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"state\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"NotifyKeyboardKeysym\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"i\" name=\"keysym\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"state\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- Refused like [`Self::notify_pointer_motion_absolute`]. -->\n"
    "  <method name=\"NotifyTouchDown\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"stream\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"_slot\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"_x\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"_y\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- Refused like [`Self::notify_pointer_motion_absolute`]. -->\n"
    "  <method name=\"NotifyTouchMotion\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"stream\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"_slot\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"_x\" direction=\"in\"/>\n"
    "   <arg type=\"d\" name=\"_y\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"NotifyTouchUp\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"slot\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!-- A libei socket for the granted devices, open while the session is. -->\n"
    "  <method name=\"ConnectToEIS\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"h\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"AvailableDeviceTypes\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

using Options = dbus::VariantMap;

// Answers CreateSession by replacing any record under the session handle with a fresh Remote, then
// opening a session object whose closing action removes that record again. Only the second
// argument, the session handle, is used; the request handle, app id and options are read and
// dropped.
void create_session(const RemoteDesktop& portal, const std::weak_ptr<PortalBus>& weak_bus, dbus::Invocation call) {
    // Element 1 of the decoded tuple is session_handle, not the request handle at element 0.
    const std::string handle = std::get<1>(*call.read<dbus::ObjectPath, dbus::ObjectPath, std::string, Options>()).value;
    {
        // The remotes lock guards the whole map. The closing action takes the same lock, so a
        // close running on another thread cannot interleave with this replacement.
        std::lock_guard hold(portal.remotes->lock);
        // An earlier session under the handle ends here, whatever it had started.
        portal.remotes->sessions.erase(handle);
        // emplace never overwrites an existing key, so the erase above is what makes the new,
        // empty Remote take the handle's place rather than silently keeping the old one.
        portal.remotes->sessions.emplace(handle, Remote{});
    }
    // The action captures the shared remotes and transfers pointers, not the portal, so it still
    // works after this call returns. The map lock is released before transfers->forget runs, so
    // that call is never made under it.
    auto closing = [remotes = portal.remotes, transfers = portal.transfers, handle] {
        {
            std::lock_guard hold(remotes->lock);
            remotes->sessions.erase(handle);
        }
        transfers->forget(handle);
    };
    // The bus is held weakly. A bus that is already gone ends the call with a disconnected error
    // before any session object is opened.
    const auto bus = weak_bus.lock();
    if (!bus) return call.reply_error(dbus::Error::disconnected());
    // A session object already served there keeps its own closing action, which ends
    // whatever record the handle names.
    auto opened = portal.sessions->open(bus, handle, std::move(closing));
    // A failure from opening the session object is passed on to the caller unchanged.
    if (!opened) return call.reply_error(std::move(opened).error());
    call.reply(response(chosen));
}

// Answers SelectDevices by recording, on an existing Remote, which devices to ask for, the persist
// mode and the restore token. A handle that CreateSession never made fails with invalid_args.
void select_devices(const RemoteDesktop& portal, dbus::Invocation call) {
    auto [request, session_handle, app_id, options] = *call.read<dbus::ObjectPath, dbus::ObjectPath, std::string, Options>();
    // The lock is held until the reply, so a concurrent CreateSession for the same handle cannot
    // swap the record while it is being changed.
    std::lock_guard hold(portal.remotes->lock);
    const auto found = portal.remotes->sessions.find(session_handle.value);
    if (found == portal.remotes->sessions.end())
        return call.reply_error(dbus::Error::invalid_args("no session " + session_handle.value));
    Remote& remote = found->second;
    // Without a "types" option, wanted keeps whatever it held before. With one, each bit maps to
    // one flag: a value with only keyboard_bit and pointer_bit set gives {true, true, false}.
    if (const auto types = remote_desktop::number(options, "types"))
        remote.wanted = {(*types & keyboard_bit) != 0, (*types & pointer_bit) != 0, (*types & touchscreen_bit) != 0};
    // persist_mode is rewritten on every call, falling back to 0 when the option is absent.
    remote.persist_mode = remote_desktop::number(options, "persist_mode").value_or(0);
    // The token is replaced on every call, so a later SelectDevices without restore_data clears a
    // token an earlier one set.
    remote.restore_token = remote_desktop::restore_token(options);
    call.reply(response(chosen));
}

}  // namespace

namespace remote_desktop {

// Reads one unsigned 32-bit option by key; an absent key yields an empty optional.
std::optional<std::uint32_t> number(const dbus::VariantMap& options, const std::string& key) {
    return dbus::lookup<std::uint32_t>(options, key);
}

// Takes a restore token from "restore_data" only when it carries this vendor's tag and version 1.
// Any other tag or version gives no token, so the caller is treated as having no earlier answer.
std::optional<std::string> restore_token(const dbus::VariantMap& options) {
    const auto data = dbus::lookup<std::tuple<std::string, std::uint32_t, dbus::Variant>>(options, "restore_data");
    if (!data) return std::nullopt;
    const auto& [vendor, version, token] = *data;
    if (vendor != "velmora" || version != 1) return std::nullopt;
    // The token is boxed inside a variant, as restore_data below writes it, and is unwrapped here
    // as a string.
    return token.as<std::string>();
}

// Builds the structure restore_token accepts: the vendor tag, version 1 and the boxed token. A
// value made here reads back through restore_token as the same token.
dbus::Variant restore_data(const std::string& token) {
    return dbus::Variant::structure(
        {dbus::Variant("velmora"), dbus::Variant(std::uint32_t{1}), dbus::Variant::boxed(dbus::Variant(token))});
}

}  // namespace remote_desktop

// Assembles the served interface. Every handler shares one immutable copy of the portal and holds
// the bus only weakly, so a registered handler does not keep the bus alive.
dbus::Interface remote_desktop_interface(RemoteDesktop portal, std::weak_ptr<PortalBus> bus) {
    const auto served = std::make_shared<const RemoteDesktop>(std::move(portal));
    // The introspection text must match the argument lists pushed below, because the handlers
    // decode their arguments by the types given here.
    dbus::Interface interface{remote_desktop_interface_name, {}, {}, {}, remote_desktop_introspection};
    const std::vector<dbus::Arg> session_in{{"_handle", "o"}, {"session_handle", "o"}, {"_app_id", "s"}};
    const std::vector<dbus::Arg> response_out{{"", "u"}, {"", "a{sv}"}};
    // Used only while building the interface, which is why capturing session_in by reference is
    // fine. It appends the options argument under the name each method publishes: "_options" for
    // CreateSession, "options" for SelectDevices.
    auto in = [&](const char* options) {
        auto args = session_in;
        args.push_back({options, "a{sv}"});
        return args;
    };
    interface.methods.push_back({"CreateSession", in("_options"), response_out, [served, bus](dbus::Invocation call) {
                                     create_session(*served, bus, std::move(call));
                                 }});
    interface.methods.push_back({"SelectDevices", in("options"), response_out,
                                 [served](dbus::Invocation call) { select_devices(*served, std::move(call)); }});
    interface.methods.push_back(
        {"Start",
         {{"handle", "o"}, {"session_handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"_options", "a{sv}"}},
         response_out,
         [served, bus](dbus::Invocation invocation) {
             // Start is the only method handed to answer_from_a_worker; CreateSession and
             // SelectDevices run their bodies directly in the handler.
             answer_from_a_worker(std::move(invocation),
                                  [served, bus](dbus::Invocation call) { remote_desktop::start(*served, bus, std::move(call)); });
         }});
    // The notification methods and ConnectToEIS receive the same served portal, so they see the
    // session records these methods create.
    remote_desktop::add_notifications(interface, served);
    remote_desktop::add_connect_to_eis(interface, served);
    interface.properties.push_back({"AvailableDeviceTypes", "u", [] { return dbus::Variant(std::uint32_t{7}); }, {}});
    // Both properties return fixed values and are marked const in the introspection, so no change
    // signal is ever emitted for them.
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{2}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals
