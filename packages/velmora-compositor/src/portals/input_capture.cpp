// The InputCapture portal's interface, its sessions' creation and the zones it shows.
#include "velmora/compositor/portals/input_capture.hpp"

#include <tuple>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"

namespace velmora::compositor::portals {

namespace {

using A = protocol::PortalAnswer;
using Options = dbus::VariantMap;

// The name the portal answers to on the bus; it must agree with the name inside the introspection
// text, because that text is handed out as written while the method table is built separately in
// input_capture_interface.
constexpr const char* input_capture_interface_name = "org.freedesktop.impl.portal.InputCapture";

// Served verbatim for introspection, so the argument lists pushed in input_capture_interface and
// add_eis_methods must be kept in step with these names, types and orders by hand.
constexpr const char* input_capture_introspection =
    " <interface name=\"org.freedesktop.impl.portal.InputCapture\">\n"
    "  <!--\n"
    " Ask the user, and open the session with what can be captured of what\n"
    " it asked for.\n"
    "  -->\n"
    "  <method name=\"CreateSession\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    " The displays, as `(width, height, x, y)`.\n"
    "  -->\n"
    "  <method name=\"GetZones\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    " Place barriers on the outer edges of `zone_set`. Those that are not\n"
    " on one, or all of them for a stale `zone_set`, fail.\n"
    "  -->\n"
    "  <method name=\"SetPointerBarriers\">\n"
    "   <arg type=\"o\" name=\"_handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"aa{sv}\" name=\"barriers\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"zone_set\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <method name=\"Enable\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <method name=\"Disable\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!--\n"
    " Give the input back. The pointer stays where it is: the compositor\n"
    " cannot move the engine's cursor.\n"
    "  -->\n"
    "  <method name=\"Release\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!--\n"
    " A receiving libei socket for the captured input.\n"
    "  -->\n"
    "  <method name=\"ConnectToEIS\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"_app_id\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"_options\" direction=\"in\"/>\n"
    "   <arg type=\"h\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <property name=\"SupportedCapabilities\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\">\n"
    "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
    "  </property>\n"
    " </interface>\n";

// Runs on a worker. It narrows the asked capabilities to the supported ones and shows the dialog.
// Only on an InputCapture answer does it open the session record and register the session on the
// bus, replying with the granted mask.
void create_session(const InputCapture& portal, const std::weak_ptr<PortalBus>& weak_bus, dbus::Invocation call) {
    const auto read = *call.read<dbus::ObjectPath, dbus::ObjectPath, std::string, std::string, Options>();
    const std::string& request = std::get<0>(read).value;
    const std::string& session = std::get<1>(read).value;
    const std::string& app_id = std::get<2>(read);
    const std::string& window = std::get<3>(read);
    const Options& options = std::get<4>(read);
    // A mask of another type than u counts as none given.
    const std::uint32_t mask = dbus::lookup<std::uint32_t>(options, "capabilities").value_or(input_capture::supported) &
                               input_capture::supported;
    // Only the keyboard and pointer bits become devices for the dialog; the third flag is always
    // false here.
    const protocol::Devices devices{(mask & keyboard_bit) != 0, (mask & pointer_bit) != 0, false};
    const auto answer = ask_user(weak_bus, portal.queue, request, app_id, window,
                                 protocol::PortalKind::InputCapture{{devices}});
    // Any answer that is not an InputCapture grant is turned into a response code by unanswered,
    // and no session is opened.
    if (answered_as<A::InputCapture>(answer) == nullptr) return call.reply(response(unanswered(answer)));

    // The bus is locked only inside the callback, when open is ready to register. A bus that went
    // away during the dialog therefore becomes a disconnected error, and open then drops the
    // record it made.
    auto opened = input_capture::open(portal, session, app_id, mask, [&](std::function<void()> closing) {
        const auto bus = weak_bus.lock();
        if (!bus) return Result<bool, dbus::Error>(fail(dbus::Error::disconnected()));
        return portal.sessions->open(bus, session, std::move(closing));
    });
    // A failure to open reaches the caller as a D-Bus error, not as a response code.
    if (!opened) return call.reply_error(std::move(opened).error());
    // The reply carries the narrowed mask, which can hold fewer bits than the caller asked for.
    call.reply(response(chosen, {{"capabilities", dbus::Variant(mask)}}));
}

// Checks the session under the inputs lock, then copies the zones and their zone_set within one
// call to zones->with, so the reply's zone_set names exactly the table the zones came from.
void get_zones(const InputCapture& portal, dbus::Invocation call) {
    const std::string handle = std::get<1>(*call.read<dbus::ObjectPath, dbus::ObjectPath, std::string, Options>()).value;
    {
        // The scope ends before the zones are taken, so this method never holds both locks at
        // once.
        std::lock_guard hold(portal.inputs->lock);
        if (!portal.inputs->sessions.contains(handle))
            return call.reply_error(dbus::Error::invalid_args("no session " + handle));
    }
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::int32_t>> zones;
    const std::uint32_t zone_set = portal.zones->with([&](const Zones& table) {
        for (const Zone& zone : table.zones) zones.emplace_back(zone.width, zone.height, zone.x, zone.y);
        // SetPointerBarriers compares its zone_set argument with this value; a mismatch fails
        // every barrier.
        return table.zone_set;
    });
    call.reply(response(chosen, {{"zones", dbus::Variant::of(zones)}, {"zone_set", dbus::Variant(zone_set)}}));
}

}  // namespace

namespace input_capture {

// Starts a listing in the queue, stores a fresh Input record under the handle, then calls serve
// with a closing action. On success the record stays until closing erases it. On failure only the
// record this call made is removed, and serve's error is returned.
Result<Unit, dbus::Error> open(const InputCapture& portal, const std::string& handle, const std::string& app_id,
                               std::uint32_t mask, const ServeSession& serve) {
    const bool keyboard = (mask & keyboard_bit) != 0, pointer = (mask & pointer_bit) != 0;
    // The listing's stop action holds the sender weakly and sends SessionStopped only while the
    // sender still exists.
    auto stop = [told = portal.told, handle] {
        if (const auto sender = told.lock()) sender->send(told::SessionStopped{handle, told::SessionPortal::InputCapture});
    };
    Listed listed = portal.queue->begin(app_id, protocol::CapturingKind::InputCapture{{keyboard, pointer, false}},
                                        std::move(stop));
    // The listing's id marks this call's record, so it can be found again after the lock is
    // dropped.
    const std::uint32_t entry = listed.id();
    {
        std::lock_guard hold(portal.inputs->lock);
        // An earlier session under the handle ends here: its client and its listing.
        portal.inputs->sessions.erase(handle);
        // Erasing first matters: emplace does nothing when the key is already present, so without
        // the erase the old record would stay.
        portal.inputs->sessions.emplace(handle, Input(std::move(listed), keyboard, pointer));
    }
    // Erases whatever record is under the handle when the session closes; it keeps the inputs
    // shared pointer, not the portal.
    auto closing = [inputs = portal.inputs, handle] {
        std::lock_guard hold(inputs->lock);
        inputs->sessions.erase(handle);
    };
    // serve runs without the inputs lock held, so closing can still take the lock if it is called
    // during serve.
    auto served = serve(std::move(closing));
    if (served) return Unit{};
    std::lock_guard hold(portal.inputs->lock);
    // Only this call's record: another CreateSession may have taken the handle meanwhile.
    const auto found = portal.inputs->sessions.find(handle);
    // A record with no listing, or one with another id, is left alone.
    if (found != portal.inputs->sessions.end() && found->second.listed && found->second.listed->id() == entry)
        portal.inputs->sessions.erase(found);
    return fail(std::move(served).error());
}

}  // namespace input_capture

// The portal is moved into one shared const object that every handler keeps; CreateSession goes
// through a worker, while the other methods are called directly.
dbus::Interface input_capture_interface(InputCapture portal, std::weak_ptr<PortalBus> bus) {
    const auto served = std::make_shared<const InputCapture>(std::move(portal));
    dbus::Interface interface{input_capture_interface_name, {}, {}, {}, input_capture_introspection};
    const std::vector<dbus::Arg> response_out{{"", "u"}, {"", "a{sv}"}};
    const std::vector<dbus::Arg> zones_in{{"_handle", "o"}, {"session_handle", "o"}, {"_app_id", "s"}, {"_options", "a{sv}"}};
    interface.methods.push_back(
        {"CreateSession",
         {{"handle", "o"}, {"session_handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"options", "a{sv}"}},
         response_out,
         [served, bus](dbus::Invocation invocation) {
             // Handed to a worker because create_session shows the dialog and waits for its
             // answer.
             answer_from_a_worker(std::move(invocation),
                                  [served, bus](dbus::Invocation call) { create_session(*served, bus, std::move(call)); });
         }});
    interface.methods.push_back(
        {"GetZones", zones_in, response_out, [served](dbus::Invocation call) { get_zones(*served, std::move(call)); }});
    // SetPointerBarriers takes GetZones' four inputs plus barriers and zone_set, appended in that
    // order.
    auto barriers_in = zones_in;
    barriers_in.push_back({"barriers", "aa{sv}"});
    barriers_in.push_back({"zone_set", "u"});
    interface.methods.push_back({"SetPointerBarriers", barriers_in, response_out, [served](dbus::Invocation call) {
                                     input_capture::set_pointer_barriers(*served, std::move(call));
                                 }});
    // Enable, Disable, Release and ConnectToEIS come from add_eis_methods and share the same
    // served object.
    input_capture::add_eis_methods(interface, served);
    interface.properties.push_back(
        {"SupportedCapabilities", "u", [] { return dbus::Variant(input_capture::supported); }, {}});
    interface.properties.push_back({"Version", "u", [] { return dbus::Variant(std::uint32_t{1}); }, {}});
    return interface;
}

}  // namespace velmora::compositor::portals
