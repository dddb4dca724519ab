// RemoteDesktop's notifications: each checks its own arguments, then the session (known,
// started, granted the device), then queues one order for the event loop under the
// session's input key. The reply follows the queueing, so replies keep the events in order.
#include <limits>
#include <utility>

#include "velmora/compositor/portals/remote_desktop.hpp"
#include "velmora/protocol/numbers.hpp"

namespace velmora::compositor::portals {

namespace {

using Options = dbus::VariantMap;
using Checked = Result<Unit, dbus::Error>;

// Sends the order the started session makes of its key; a loop that is gone drops it.
template <class MakeOrder>
Checked send(const RemoteDesktop& portal, const std::string& handle, std::uint32_t required, MakeOrder make) {
    // The lock is held while the order is queued. Two concurrent notifications on one session
    // therefore queue in the order they acquired the lock, and since the reply comes after this, a
    // caller that waits for each reply sees its events queued in sequence.
    std::lock_guard hold(portal.remotes->lock);
    // A nonzero required bit makes the call fail unless the session was granted that device.
    auto started = started_with(*portal.remotes, handle, required);
    if (!started) return fail(std::move(started).error());
    Started& session = *started.value();
    // The order is built from the session's input id, so every event of a session goes under the
    // same key.
    session.orders.send(make(session.input->id()));
    return Unit{};
}

Checked emulate(const RemoteDesktop& portal, const std::string& handle, std::uint32_t required, eis::Emulated event) {
    // Used for events that need no more than the key and the event itself; the keysym notification
    // builds its own order through send instead.
    return send(portal, handle, required, [&](std::uint64_t key) { return eis::order::Emulate{key, std::move(event)}; });
}

// This desktop's sessions share no screen, so no stream takes a position.
Checked on_a_stream(const RemoteDesktop& portal, const std::string& handle, std::uint32_t required, std::uint32_t stream) {
    // The session checks still run first. An unknown, unstarted or ungranted session gets that
    // error; only a valid one gets the "no stream" refusal, which is then always returned.
    std::lock_guard hold(portal.remotes->lock);
    if (auto started = started_with(*portal.remotes, handle, required); !started) return fail(std::move(started).error());
    return fail(dbus::Error::invalid_args("no stream " + std::to_string(stream) + ": this session shares no screen"));
}

// Scales a step count by 120, widening to 64 bits first so the product cannot overflow, and clamps
// the result to the 32-bit range. For example, 3 steps give 360, and 20,000,000 steps give
// 2,400,000,000, which clamps to 2147483647.
std::int32_t wheel_clicks(std::int32_t steps) {
    const std::int64_t v = static_cast<std::int64_t>(steps) * 120;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// A notification has no out-arguments, so success is an empty reply.
void answer(dbus::Invocation& call, const Checked& checked) {
    if (!checked) return call.reply_error(checked.error());
    call.reply({});
}

// A notification of arguments Ts after the handle and the options; `body` checks and acts.
template <class... Ts, class Body>
dbus::Method notification(const char* name, std::vector<dbus::Arg> args, std::shared_ptr<const RemoteDesktop> portal,
                          Body body) {
    // Every notification starts with the session handle and the options, followed by its own
    // arguments in the order given by Ts.
    std::vector<dbus::Arg> in{{"session_handle", "o"}, {"_options", "a{sv}"}};
    in.insert(in.end(), args.begin(), args.end());
    return {name, std::move(in), {}, [portal = std::move(portal), body](dbus::Invocation call) {
                // The decoded tuple is unpacked in place. The options are read to keep the
                // signature but are then ignored.
                std::apply(
                    [&](const dbus::ObjectPath& handle, const Options&, const Ts&... rest) {
                        answer(call, body(*portal, handle.value, rest...));
                    },
                    *call.read<dbus::ObjectPath, Options, Ts...>());
            }};
}

// Only a state of 1 counts as a press; 0, 2 or any other value is taken as a release.
bool pressed(std::uint32_t state) { return state == 1; }

// Key and button codes are Linux input codes; past the last one a session could hold without
// limit codes that name nothing.
bool a_remote_input_code(std::int32_t code) {
    // The sign is checked first, so the cast to unsigned only sees values from 0 up; -1 fails
    // instead of wrapping to a large code.
    return code >= 0 && static_cast<std::uint32_t>(code) <= protocol::last_input_key_code;
}

}  // namespace

namespace remote_desktop {

// Registers every notification. Each body either validates its own arguments and emulates, or
// refuses through on_a_stream, always naming the device bit the session must hold.
void add_notifications(dbus::Interface& interface, const std::shared_ptr<const RemoteDesktop>& portal) {
    using P = RemoteDesktop;
    using S = std::string;
    auto& methods = interface.methods;
    methods.push_back(notification<double, double>(
        "NotifyPointerMotion", {{"dx", "d"}, {"dy", "d"}}, portal,
        [](const P& p, const S& h, double dx, double dy) { return emulate(p, h, pointer_bit, eis::emulated::Motion{dx, dy}); }));
    methods.push_back(notification<std::uint32_t, double, double>(
        "NotifyPointerMotionAbsolute", {{"stream", "u"}, {"_x", "d"}, {"_y", "d"}}, portal,
        [](const P& p, const S& h, std::uint32_t stream, double, double) { return on_a_stream(p, h, pointer_bit, stream); }));
    methods.push_back(notification<std::int32_t, std::uint32_t>(
        "NotifyPointerButton", {{"button", "i"}, {"state", "u"}}, portal,
        [](const P& p, const S& h, std::int32_t button, std::uint32_t state) -> Checked {
            if (!a_remote_input_code(button))
                return fail(dbus::Error::invalid_args("no button " + std::to_string(button)));
            return emulate(p, h, pointer_bit, eis::emulated::Button{static_cast<std::uint32_t>(button), pressed(state)});
        }));
    methods.push_back(notification<double, double>(
        "NotifyPointerAxis", {{"dx", "d"}, {"dy", "d"}}, portal,
        [](const P& p, const S& h, double dx, double dy) { return emulate(p, h, pointer_bit, eis::emulated::Axis{dx, dy}); }));
    methods.push_back(notification<std::uint32_t, std::int32_t>(
        "NotifyPointerAxisDiscrete", {{"axis", "u"}, {"steps", "i"}}, portal,
        [](const P& p, const S& h, std::uint32_t axis, std::int32_t steps) -> Checked {
            // Only axes 0 and 1 exist; 2 and above are rejected before any session check.
            if (axis > 1) return fail(dbus::Error::invalid_args("no axis " + std::to_string(axis)));
            const std::int32_t v = wheel_clicks(steps);
            // Axis 0 puts the clicks in the second field and axis 1 in the first; with steps -1 on
            // axis 0 this gives {0, -120}.
            return emulate(p, h, pointer_bit, axis == 0 ? eis::emulated::AxisDiscrete{0, v} : eis::emulated::AxisDiscrete{v, 0});
        }));
    methods.push_back(notification<std::int32_t, std::uint32_t>(
        "NotifyKeyboardKeycode", {{"keycode", "i"}, {"state", "u"}}, portal,
        [](const P& p, const S& h, std::int32_t keycode, std::uint32_t state) -> Checked {
            if (!a_remote_input_code(keycode))
                return fail(dbus::Error::invalid_args("no key " + std::to_string(keycode)));
            return emulate(p, h, keyboard_bit, eis::emulated::Key{static_cast<std::uint32_t>(keycode), pressed(state)});
        }));
    methods.push_back(notification<std::int32_t, std::uint32_t>(
        "NotifyKeyboardKeysym", {{"keysym", "i"}, {"state", "u"}}, portal,
        [](const P& p, const S& h, std::int32_t keysym, std::uint32_t state) -> Checked {
            // Only negative keysyms are rejected; there is no upper bound. The keysym goes out as
            // its own order rather than as an emulated event.
            if (keysym < 0) return fail(dbus::Error::invalid_args("no keysym " + std::to_string(keysym)));
            return send(p, h, keyboard_bit, [&](std::uint64_t key) {
                return eis::order::Keysym{key, static_cast<std::uint32_t>(keysym), pressed(state)};
            });
        }));
    // Both touch methods carry a stream and share one refusing body, which still needs the
    // touchscreen grant to reach the stream error.
    for (const char* touch : {"NotifyTouchDown", "NotifyTouchMotion"})
        methods.push_back(notification<std::uint32_t, std::uint32_t, double, double>(
            touch, {{"stream", "u"}, {"_slot", "u"}, {"_x", "d"}, {"_y", "d"}}, portal,
            [](const P& p, const S& h, std::uint32_t stream, std::uint32_t, double, double) {
                return on_a_stream(p, h, touchscreen_bit, stream);
            }));
    // TouchUp names no stream, so unlike Down and Motion it is emulated rather than refused.
    methods.push_back(notification<std::uint32_t>(
        "NotifyTouchUp", {{"slot", "u"}}, portal,
        [](const P& p, const S& h, std::uint32_t slot) { return emulate(p, h, touchscreen_bit, eis::emulated::TouchUp{slot}); }));
}

}  // namespace remote_desktop

}  // namespace velmora::compositor::portals
