// The Lockdown portal's seven flags.
#include "velmora/compositor/portals/lockdown.hpp"

#include <mutex>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"

namespace velmora::compositor::portals {

namespace {

// The interface's name, used both to name the interface and as the first argument of
// PropertiesChanged, so a listener matches the signal to this interface.
constexpr const char* lockdown_interface_name = "org.freedesktop.impl.portal.Lockdown";

using Flag = bool config::LockdownConfig::*;
// Pairs a D-Bus property name with a pointer to the matching LockdownConfig member, so one table
// drives both the change signal and the property getters.
struct Named {
    const char* property;
    Flag flag;
};
// In the configuration's order, which is the order they travel in.
constexpr Named flags_in_order[] = {
    {"disable-printing", &config::LockdownConfig::disable_printing},
    {"disable-save-to-disk", &config::LockdownConfig::disable_save_to_disk},
    {"disable-application-handlers", &config::LockdownConfig::disable_application_handlers},
    {"disable-location", &config::LockdownConfig::disable_location},
    {"disable-camera", &config::LockdownConfig::disable_camera},
    {"disable-microphone", &config::LockdownConfig::disable_microphone},
    {"disable-sound-output", &config::LockdownConfig::disable_sound_output},
};
// As the introspection data lists them.
constexpr int listed[] = {2, 4, 3, 5, 0, 1, 6};

}  // namespace

// The shared lock lets several getters read at once, and each call returns a copy taken under it.
config::LockdownConfig Lockdown::flags() const {
    std::shared_lock hold(lock_);
    return flags_;
}

// The new flags are stored and the lock is released before the bus is touched, so getters never
// wait on the emit; the signal is built from the argument rather than flags_, so it carries
// exactly what this call stored.
Result<Unit, dbus::Error> Lockdown::reloaded(PortalBus& bus, config::LockdownConfig flags) {
    {
        std::unique_lock hold(lock_);
        flags_ = flags;
    }
    dbus::VariantMap changed;
    // All seven flags are sent on every reload, changed or not, and the list of invalidated
    // properties stays empty.
    for (const Named& named : flags_in_order) changed.emplace(named.property, dbus::Variant(flags.*named.flag));
    auto sent = bus.with([&](dbus::Connection& connection) {
        return connection.emit({portal_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                {dbus::Variant(lockdown_interface_name), dbus::Variant::of(changed),
                                 dbus::Variant::of(std::vector<std::string>{})}});
    });
    // An empty result from bus.with means the portal holds no connection; otherwise the emit's own
    // result is passed on.
    if (!sent) return fail(dbus::Error::disconnected());
    return *sent;
}

dbus::Interface lockdown_interface(std::shared_ptr<Lockdown> lockdown) {
    dbus::Interface interface{lockdown_interface_name, {}, {}, {}, {}};
    // Each entry of listed indexes flags_in_order, so the first property added is index 2,
    // "disable-application-handlers". Each getter keeps the Lockdown alive and reads the current
    // value on every get.
    for (const int index : listed) {
        const Flag flag = flags_in_order[index].flag;
        interface.properties.push_back(
            {flags_in_order[index].property, "b", [lockdown, flag] { return dbus::Variant(lockdown->flags().*flag); }, {}});
    }
    return interface;
}

}  // namespace velmora::compositor::portals
