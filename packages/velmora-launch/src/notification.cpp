#include "velmora/launch/notification.hpp"

namespace velmora::launch {

Result<dbus::Connection, dbus::Error> session_bus() { return dbus::Connection::open(dbus::Bus::Session, "velmora-bus"); }

Result<dbus::Message, dbus::Error> call_briefly(dbus::Connection& bus, dbus::MethodCall call) {
    return bus.call(std::move(call), dbus::Timeout::after(bus_reply_limit));
}

Result<Unit, dbus::Error> notify(dbus::Connection& bus, const std::string& summary, const std::string& body) {
    dbus::Body arguments{dbus::Variant("Velmora"),
                         dbus::Variant(std::uint32_t(0)),
                         dbus::Variant(""),
                         dbus::Variant(summary),
                         dbus::Variant(body),
                         dbus::Variant::array("s", {}),
                         dbus::Variant::array("{sv}", {dbus::Variant::dict_entry(
                                                           dbus::Variant("urgency"),
                                                           dbus::Variant::boxed(dbus::Variant(std::uint8_t(2))))}),
                         dbus::Variant(std::int32_t(-1))};
    auto replied = call_briefly(bus, {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "Notify", std::move(arguments)});
    if (!replied) return fail(std::move(replied).error());
    return Unit{};
}

}  // namespace velmora::launch
