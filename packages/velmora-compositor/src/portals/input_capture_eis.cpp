// InputCapture's side of the EIS server: arming and disarming a session, giving the input
// back, and the receiving socket whose client gets the seat's input once a barrier is crossed.
#include <utility>

#include "velmora/compositor/portals/eis_socket.hpp"
#include "velmora/compositor/portals/input_capture.hpp"
#include "velmora/compositor/portals/remote_desktop.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor::portals::input_capture {

namespace {

using Options = dbus::VariantMap;
using Portal = std::shared_ptr<const InputCapture>;

const std::vector<dbus::Arg> session_in{{"session_handle", "o"}, {"_app_id", "s"}, {"_options", "a{sv}"}};

std::string handle_of(const dbus::Invocation& call) {
    return std::get<0>(*call.read<dbus::ObjectPath, std::string, Options>()).value;
}

// A method that works on the session's record under the map's lock and answers nothing.
dbus::Method on_the_session(const char* name, Portal portal, void (*change)(Input&)) {
    return {name, session_in, {}, [portal = std::move(portal), change](dbus::Invocation call) {
                const std::string handle = handle_of(call);
                std::lock_guard hold(portal->inputs->lock);
                const auto found = portal->inputs->sessions.find(handle);
                if (found == portal->inputs->sessions.end())
                    return call.reply_error(dbus::Error::invalid_args("no session " + handle));
                change(found->second);
                call.reply({});
            }};
}

void enable(Input& input, bool enabled) {
    input.enabled = enabled;
    if (input.capture) input.capture->orders.send(eis::order::Enable{input.capture->id(), enabled});
}

void connect_to_eis(const InputCapture& portal, dbus::Invocation call) {
    const std::string handle = handle_of(call);
    const auto eis = portal.eis->get();
    if (eis == nullptr) return call.reply_error(dbus::Error::failed(remote_desktop::no_input_yet));
    std::lock_guard hold(portal.inputs->lock);
    const auto found = portal.inputs->sessions.find(handle);
    if (found == portal.inputs->sessions.end()) return call.reply_error(dbus::Error::invalid_args("no session " + handle));
    Input& input = found->second;
    auto pair = eis_socket_pair();
    if (!pair) return call.reply_error(dbus::Error::failed("no EIS socket: " + pair.error().text()));
    auto [ours, theirs] = std::move(pair).value();

    const std::uint64_t id = eis->next_id();
    // Called on the event loop at each activation; weak, so that the portal thread still ends.
    eis::capture::OnCapture report = [told = portal.told, handle](eis::capture::Captured captured) {
        if (const auto sender = told.lock())
            sender->send(told::Activated{handle, captured.x, captured.y, captured.activation_id, captured.barrier_id});
    };
    const eis::DeviceSet devices{.pointer = input.pointer, .absolute_pointer = false, .keyboard = input.keyboard,
                                 .touchscreen = false};
    if (!eis->send(eis::order::Open{std::move(ours), devices, id, std::move(report)}))
        return call.reply_error(dbus::Error::failed("no EIS socket: the compositor's loop has stopped"));
    // The new client starts with the session's barriers and state; then the old one ends.
    eis->send(eis::order::Barriers{id, input.barriers});
    eis->send(eis::order::Enable{id, input.enabled});
    input.capture.reset();
    input.capture.emplace(EisLink{*eis, eis::Capture(*eis, id)});
    call.reply({dbus::Variant(theirs)});
}

}  // namespace

void add_eis_methods(dbus::Interface& interface, const Portal& portal) {
    interface.methods.push_back(on_the_session("Enable", portal, [](Input& input) { enable(input, true); }));
    interface.methods.push_back(on_the_session("Disable", portal, [](Input& input) { enable(input, false); }));
    // The pointer stays where it is: the compositor cannot move the engine's cursor.
    interface.methods.push_back(on_the_session("Release", portal, [](Input& input) {
        if (input.capture) input.capture->orders.send(eis::order::Release{input.capture->id()});
    }));
    interface.methods.push_back({"ConnectToEIS", session_in, {{"", "h"}}, [portal](dbus::Invocation call) {
                                     connect_to_eis(*portal, std::move(call));
                                 }});
}

}  // namespace velmora::compositor::portals::input_capture
