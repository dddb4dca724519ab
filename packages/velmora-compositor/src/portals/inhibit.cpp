// The Inhibit portal: held queue entries, idle holds and monitor sessions.
#include "velmora/compositor/portals/inhibit.hpp"

#include <algorithm>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/callers.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/request.hpp"
#include "velmora/compositor/portals/session.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

// Target name under which this file's messages are logged.
constexpr const char* inhibit_target = "velmora_compositor::portals::inhibit";
// The name is shared by the registered interface and by the StateChanged emission in screensaver.
constexpr const char* inhibit_interface_name = "org.freedesktop.impl.portal.Inhibit";

// Must describe the same methods and the same signal that inhibit_interface registers.
constexpr const char* inhibit_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Inhibit\">\n"
    "  <!--\n"
    "   Hold what `flags` names until the application closes `handle`.\n"
    "  -->\n"
    "  <method name=\"Inhibit\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"window\" direction=\"in\"/>\n"
    "   <arg type=\"u\" name=\"flags\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Send `session_handle` the session's state on each change, until it is\n"
    "   closed.\n"
    "  -->\n"
    "  <method name=\"CreateMonitor\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"window\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   A monitor is ready for the session to end. The desk never asks, so\n"
    "   there is nothing to wait for.\n"
    "  -->\n"
    "  <method name=\"QueryEndResponse\">\n"
    "   <arg type=\"o\" name=\"session_handle\" direction=\"in\"/>\n"
    "  </method>\n"
    "  <signal name=\"StateChanged\">\n"
    "   <arg type=\"o\" name=\"session_handle\"/>\n"
    "   <arg type=\"a{sv}\" name=\"state\"/>\n"
    "  </signal>\n"
    " </interface>\n";

// Bit values of the Inhibit flags argument. For example, flags 9 sets logout and idle, which
// queues a Logout inhibition and takes one idle hold. Other bits are ignored.
constexpr std::uint32_t logout = 1, user_switch = 2, suspend = 4, idle = 8;

using Held = Inhibit::Held;

// Undoes what inhibit_method took for one inhibition: the queue entry, one idle hold and one
// caller place. It must run once per Held, or the counts drift.
void give_back(Inhibit& inhibit, const Held& held) {
    if (held.item) inhibit.queue()->withdraw(*held.item);
    if (held.holds_idle) inhibit.inhibitors()->idle_inhibited(false);
    inhibit.give_place(held.caller);
}

// Closes the inhibition at `handle` if it is still kept: what it holds goes back and its
// request comes down.
void close_at(Inhibit& inhibit, PortalBus& bus, const std::string& handle) {
    // release removes the entry, so a second close of the same handle finds nothing and gives
    // nothing back twice.
    const auto held = inhibit.release(handle);
    if (!held) return;
    give_back(inhibit, *held);
    // Removing the request interface takes the handle off the bus once its holdings are gone.
    bus.with([&](dbus::Connection& connection) { return connection.remove_interface(handle, request_interface_name); });
}

// `pid`: the caller's process when it was asked of the bus (callers counted by process).
void inhibit_method(const std::shared_ptr<Inhibit>& inhibit, const std::weak_ptr<PortalBus>& weak_bus,
                    dbus::Invocation invocation, std::optional<std::optional<std::uint32_t>> pid) {
    // The options are read as a map; only "reason" is used, and only for the queued inhibition.
    auto [handle, app_id, window, flags, options] =
        *invocation.read<dbus::ObjectPath, std::string, std::string, std::uint32_t, dbus::VariantMap>();
    Held held;
    held.sender = invocation.message().sender;
    // A bus caller whose process the bus no longer knows has left, and its leaving was handled
    // already: an inhibition kept now would never be given back.
    if (pid && !*pid && !held.sender.empty())
        return invocation.reply_error(dbus::Error::failed("the caller has left the bus"));
    // The caller key counts inhibitions per caller, using the process id when one is known.
    held.caller = callers().caller_of(held.sender, handle.value, pid ? *pid : std::nullopt);
    // Both the per-caller limit and the desktop-wide limit are checked under one lock. A refusal
    // is a LimitsExceeded error that states both numbers.
    if (!inhibit->take_place(held.caller))
        return invocation.reply_error({"org.freedesktop.DBus.Error.LimitsExceeded",
                                       "a caller holds at most " + std::to_string(caller_inhibitions_limit) +
                                           " inhibitions, and the desktop " + std::to_string(inhibitions_limit)});
    std::optional<std::string> reason;
    if (const auto found = options.find("reason"); found != options.end()) reason = found->second.as<std::string>();
    protocol::Inhibition inhibition;
    // Only logout, user switch and suspend go to the shell's queue. Idle goes to the idle counter
    // instead.
    if (flags & logout) inhibition.what.push_back(protocol::Inhibited::Logout);
    if (flags & user_switch) inhibition.what.push_back(protocol::Inhibited::UserSwitch);
    if (flags & suspend) inhibition.what.push_back(protocol::Inhibited::Suspend);
    // A request with none of those three bits, such as flags 8, gets no queue entry, and its
    // reason is dropped.
    if (!inhibition.what.empty()) {
        inhibition.reason = std::move(reason);
        held.item = inhibit->queue()->hold(std::move(app_id), window,
                                           protocol::PortalKind::Inhibit{std::move(inhibition)});
    }
    held.holds_idle = (flags & idle) != 0;
    // The idle hold is taken before the handle is on the bus. If the handle cannot be served it is
    // given back below.
    if (held.holds_idle) inhibit->inhibitors()->idle_inhibited(true);

    const auto bus = weak_bus.lock();
    const std::string path = handle.value;
    // served is empty when the bus has gone. Otherwise it holds an error, or a value that is false
    // when the handle already carried a request interface.
    auto served = bus ? bus->with([&](dbus::Connection& connection) {
        return connection.add_interface(path, request_interface(
                                                  [inhibit, weak_bus, path] {
                                                      if (const auto bus = weak_bus.lock()) close_at(*inhibit, *bus, path);
                                                  },
                                                  invocation.message().sender));
    })
                      : std::nullopt;
    // The inhibition is recorded only once its handle is on the bus, because close_at and
    // close_inhibitions_of find it by handle.
    if (served && *served && served->value()) {
        inhibit->keep(path, std::move(held));
        return invocation.reply({});
    }
    // Nothing could ever close this inhibition: what it took goes back before the answer,
    // or the desktop would never idle again.
    give_back(*inhibit, held);
    if (served && !*served) return invocation.reply_error(served->error());
    if (!served) return invocation.reply_error(dbus::Error::disconnected());
    // A handle that already had a request still answers success, but everything taken for it has
    // been given back.
    log::debug(inhibit_target, "an inhibition's handle already had a request; it holds nothing",
               {log::Field::text("handle", path)});
    invocation.reply({});
}

// Opens a session whose closing stops its monitor, then starts monitoring, so each monitored
// session has a registered close. Replies 0 as the response code.
void create_monitor(const std::shared_ptr<Inhibit>& inhibit, const std::weak_ptr<PortalBus>& weak_bus,
                    dbus::Invocation invocation) {
    auto [handle, session_handle, app_id, window] =
        *invocation.read<dbus::ObjectPath, dbus::ObjectPath, std::string, std::string>();
    log::debug(inhibit_target, "an application watches the session's state",
               {log::Field::text("handle", handle.value), log::Field::text("app_id", app_id),
                log::Field::text("window", window)});
    const auto bus = weak_bus.lock();
    if (!bus) return invocation.reply_error(dbus::Error::disconnected());
    const std::string session = session_handle.value;
    auto opened = inhibit->sessions()->open(bus, session, [inhibitors = inhibit->inhibitors(), session] {
        inhibitors->unmonitor(session);
    });
    if (!opened) return invocation.reply_error(opened.error());
    inhibit->inhibitors()->monitor(session);
    invocation.reply({dbus::Variant(std::uint32_t{0})});
}

}  // namespace

// call_once lets only the first listener in. A second call fails the check, and its listener is
// never stored.
void Inhibitors::hold_idle_through(std::function<void(bool)> listener) {
    bool first = false;
    std::call_once(listened_, [&] {
        first = true;
        std::lock_guard hold(holds_lock_);
        listener_ = std::move(listener);
    });
    check(first, "idle inhibitors have one listener");
}

// Counts idle holds and calls the listener only when the count moves between zero and non-zero.
// From 0, a hold calls listener(true); from 1 to 2 nothing is called; a release at 0 is ignored.
// The listener runs under holds_lock_.
void Inhibitors::idle_inhibited(bool held) {
    std::lock_guard hold(holds_lock_);
    const bool was = idle_holds_ != 0;
    if (held) {
        ++idle_holds_;
    } else if (idle_holds_ > 0) {
        --idle_holds_;
    }
    const bool is = idle_holds_ != 0;
    if (was == is) return;
    if (listener_) {
        listener_(is);
    } else {
        log::warn(inhibit_target, "an idle inhibitor reached a desk not listening for one");
    }
}

// Appends without checking for a duplicate. unmonitor then erases every copy of the handle.
void Inhibitors::monitor(std::string session_handle) {
    std::lock_guard hold(monitors_lock_);
    monitors_.push_back(std::move(session_handle));
}

void Inhibitors::unmonitor(const std::string& session_handle) {
    std::lock_guard hold(monitors_lock_);
    std::erase(monitors_, session_handle);
}

// Returns a copy, so callers can use it without holding monitors_lock_.
std::vector<std::string> Inhibitors::monitors() const {
    std::lock_guard hold(monitors_lock_);
    return monitors_;
}

// places_[caller] creates a zero entry. A refused caller with no places has it erased again, so
// refusals leave no entries behind.
bool Inhibit::take_place(const std::string& caller) {
    std::lock_guard hold(lock_);
    std::size_t& of_caller = places_[caller];
    if (of_caller >= caller_inhibitions_limit || held_ >= inhibitions_limit) {
        if (of_caller == 0) places_.erase(caller);
        return false;
    }
    ++of_caller;
    ++held_;
    return true;
}

// An unknown caller is ignored. The entry is erased when its count reaches zero.
void Inhibit::give_place(const std::string& caller) {
    std::lock_guard hold(lock_);
    const auto found = places_.find(caller);
    if (found == places_.end()) return;
    --held_;
    if (--found->second == 0) places_.erase(found);
}

// Records the holdings under their handle, replacing any entry already stored under the same
// handle.
void Inhibit::keep(std::string handle, Held held) {
    std::lock_guard hold(lock_);
    kept_.insert_or_assign(std::move(handle), std::move(held));
}

// extract removes the entry and hands back its value in one step under the lock.
std::optional<Held> Inhibit::release(const std::string& handle) {
    std::lock_guard hold(lock_);
    auto found = kept_.extract(handle);
    if (found.empty()) return std::nullopt;
    return std::move(found.mapped());
}

// The handles are copied out under the lock, so close_inhibitions_of can call close_at, which
// takes the lock again in release, without deadlocking.
std::vector<std::string> Inhibit::handles_of(const std::string& sender) {
    std::vector<std::string> handles;
    std::lock_guard hold(lock_);
    for (const auto& [handle, held] : kept_)
        if (held.sender == sender) handles.push_back(handle);
    return handles;
}

// Closes every inhibition held by the sender, giving back what each held and removing its request.
void close_inhibitions_of(Inhibit& inhibit, PortalBus& bus, const std::string& sender) {
    for (const std::string& handle : inhibit.handles_of(sender)) close_at(inhibit, bus, handle);
}

// The monitors are read only when the state actually changes, under the lock. The signals are
// emitted after the lock is released. session-state is always sent as 1.
void Inhibit::screensaver(PortalBus& bus, bool active) {
    std::vector<std::string> told;
    {
        std::lock_guard hold(lock_);
        const bool changed = std::exchange(screensaver_active_, active) != active;
        if (changed) told = inhibitors_->monitors();
    }
    const dbus::VariantMap state{{"screensaver-active", dbus::Variant(active)},
                                 {"session-state", dbus::Variant(std::uint32_t{1})}};
    for (const std::string& session : told)
        bus.with([&](dbus::Connection& connection) {
            return connection.emit({portal_path, inhibit_interface_name, "StateChanged",
                                    {dbus::Variant(dbus::ObjectPath{session}), dbus::Variant::of(state)}});
        });
}

// Registers the three methods and the StateChanged signal. Each handler captures the shared
// Inhibit and the weak bus.
dbus::Interface inhibit_interface(std::shared_ptr<Inhibit> inhibit, std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{inhibit_interface_name, {}, {}, {{"StateChanged", {{"session_handle", "o"}, {"state", "a{sv}"}}}},
                              inhibit_introspection};
    interface.methods.push_back({"Inhibit",
                                 {{"handle", "o"}, {"app_id", "s"}, {"window", "s"}, {"flags", "u"}, {"options", "a{sv}"}},
                                 {},
                                 [inhibit, bus](dbus::Invocation invocation) {
                                     // Callers not counted by process go straight on with no pid.
                                     // Others first have their process id asked of the bus, so
                                     // their share of inhibitions is counted by process.
                                     if (!callers().counted_by_process(invocation.message().sender))
                                         return inhibit_method(inhibit, bus, std::move(invocation), std::nullopt);
                                     // A direct caller's share is its process's, as for dialogs.
                                     dbus::Invocation::with_sender_pid(
                                         std::move(invocation),
                                         [inhibit, bus](dbus::Invocation call, std::optional<std::uint32_t> pid) {
                                             inhibit_method(inhibit, bus, std::move(call), pid);
                                         });
                                 }});
    interface.methods.push_back({"CreateMonitor",
                                 {{"handle", "o"}, {"session_handle", "o"}, {"app_id", "s"}, {"window", "s"}},
                                 {{"", "u"}},
                                 [inhibit, bus](dbus::Invocation invocation) {
                                     create_monitor(inhibit, bus, std::move(invocation));
                                 }});
    // The desktop never sends a query-end, so the answer is only logged and acknowledged.
    interface.methods.push_back({"QueryEndResponse", {{"session_handle", "o"}}, {}, [](dbus::Invocation invocation) {
                                     auto [session] = *invocation.read<dbus::ObjectPath>();
                                     log::debug(inhibit_target, "a monitor answered a query-end this desk never sent",
                                                {log::Field::text("session_handle", session.value)});
                                     invocation.reply({});
                                 }});
    return interface;
}

}  // namespace velmora::compositor::portals
