// The Usb portal.
#include "velmora/compositor/portals/usb.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <tuple>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/host/desktop_files/usb_names.hpp"

namespace velmora::compositor::portals {

namespace {

// The name registered with the interface. The introspection text below has to declare the same
// method signature that `usb_interface` registers.
constexpr const char* interface_name = "org.freedesktop.impl.portal.Usb";

constexpr const char* introspection =
    " <interface name=\"org.freedesktop.impl.portal.Usb\">\n"
    "  <!--\n"
    "   Ask, and answer with every device asked for, or none.\n"
    "  -->\n"
    "  <method name=\"AcquireDevices\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a(sa{sv}a{sv})\" name=\"devices\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

using Requested = std::tuple<std::string, dbus::VariantMap, dbus::VariantMap>;

// The string-valued entries of `properties`; anything else there is passed over.
host::usb_names::Properties string_properties(const dbus::VariantMap& information) {
    // When every entry of `properties` is a string, the whole map is taken at once. Otherwise the
    // non-string values are skipped one by one. A missing `properties` gives an empty map.
    if (auto strings = dbus::lookup<host::usb_names::Properties>(information, "properties")) return std::move(*strings);
    host::usb_names::Properties out;
    for (auto& [key, value] : dbus::lookup<dbus::VariantMap>(information, "properties").value_or(dbus::VariantMap{}))
        if (auto text = value.as<std::string>()) out.insert_or_assign(key, std::move(*text));
    return out;
}

// The names in the udev record of the node's device number; none when anything is missing.
host::usb_names::Names recorded_names(const dbus::VariantMap& information, const std::filesystem::path& udev_directory) {
    // The device node's major and minor numbers come from `st_rdev` and pick the udev record under
    // `udev_directory`. A missing `device-file`, a failed `stat` or a missing record each yield
    // empty names.
    const auto device_file = dbus::lookup<std::string>(information, "device-file");
    if (!device_file) return {};
    struct stat status {};
    if (::stat(device_file->c_str(), &status) != 0) return {};
    auto recorded = host::usb_names::database_properties(udev_directory, major(status.st_rdev), minor(status.st_rdev));
    if (!recorded) return {};
    return host::usb_names::names(*recorded);
}

// Shows one dialog for all requested devices and waits for the user's answer through `ask_user`.
// Any answer other than Access is turned into a reply code by `unanswered`.
void acquire_devices(const std::shared_ptr<Queue>& queue, const std::weak_ptr<PortalBus>& weak_bus,
                     const std::filesystem::path& udev_directory, dbus::Invocation invocation) {
    auto [handle, parent_window, app_id, devices, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::vector<Requested>, dbus::VariantMap>();
    protocol::UsbDialog dialog;
    for (const auto& [id, information, access] : devices)
        dialog.devices.push_back(usb_device(id, information, access, udev_directory));

    const protocol::PortalAnswer answer =
        ask_user(weak_bus, queue, handle.value, std::move(app_id), parent_window, protocol::PortalKind::Usb{std::move(dialog)});
    if (!answered_as<protocol::PortalAnswer::Access>(answer))
        return invocation.reply(response(unanswered(answer)));
    // Every device, with its access options as they came; the device information stays here.
    std::vector<std::tuple<std::string, dbus::VariantMap>> granted;
    // All devices are granted together, which is why the dialog has no per-device choice.
    // `devices` is moved from here, after the dialog was built from it.
    for (auto& [id, information, access] : devices) granted.emplace_back(std::move(id), std::move(access));
    // The reply has the chosen code and a `devices` list of id and access-options pairs.
    invocation.reply(response(portals::chosen, dbus::VariantMap{{"devices", dbus::Variant::of(granted)}}));
}

}  // namespace

// Names come first from the caller's properties. The udev record is read only when neither a
// vendor nor a model was found. `writable` is false unless the access options say true.
protocol::UsbDevice usb_device(const std::string& id, const dbus::VariantMap& information,
                               const dbus::VariantMap& access, const std::filesystem::path& udev_directory) {
    host::usb_names::Names names = host::usb_names::names(string_properties(information));
    if (!names.vendor && !names.model) names = recorded_names(information, udev_directory);
    return protocol::UsbDevice{
        .id = id,
        .vendor = std::move(names.vendor),
        .product = std::move(names.model),
        .writable = dbus::lookup<bool>(access, "writable").value_or(false),
    };
}

dbus::Interface usb_interface(std::shared_ptr<Queue> queue, std::weak_ptr<PortalBus> bus,
                              std::filesystem::path udev_directory) {
    dbus::Interface interface{interface_name, {}, {}, {}, introspection};
    interface.methods.push_back(
        {"AcquireDevices",
         {{"handle", "o"}, {"parent_window", "s"}, {"app_id", "s"}, {"devices", "a(sa{sv}a{sv})"}, {"_options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         [queue, bus, udev_directory](dbus::Invocation invocation) {
             // The handler does not run the dialog itself. It passes the invocation to
             // `answer_from_a_worker`, along with copies of the queue, bus and udev directory.
             answer_from_a_worker(std::move(invocation), [queue, bus, udev_directory](dbus::Invocation call) {
                 acquire_devices(queue, bus, udev_directory, std::move(call));
             });
         }});
    // The version property is a constant 1, matching the `const` change annotation in the
    // introspection.
    interface.properties.push_back({"version", "u", [] { return dbus::Variant(std::uint32_t{1}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals
