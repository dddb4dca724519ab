// The notification thread: its own bus connection, the name, and the shell's dismissals,
// clicks and replies carried back to the applications.
#include <algorithm>
#include <memory>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/host/desktop_files/mime_apps.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::notifications {

namespace {

using host::portal_notifications::Invoked;

// Returned by press when the store's invoke reports Missed; nothing is sent on the bus or to the
// portal.
struct NotOffered {};
// Chosen when the notification's portal record has a button whose key is the pressed action, so
// the press goes to the portal listener instead of to the bus.
struct ThroughThePortal {
    Invoked invoked;
};
// Answered with bus signals. The application is read before the store invokes the action, and
// removed records that the invoke took the entry away, so NotificationClosed follows the action.
struct OnTheBus {
    std::optional<host::notifications::Application> application;
    bool removed = false;
};
using Pressed = std::variant<NotOffered, ThroughThePortal, OnTheBus>;

// Every signal goes out on the server's one object path and interface. A failure is handed back to
// the caller, which only logs it.
Result<Unit, dbus::Error> say(dbus::Connection& bus, const char* member, dbus::Body body) {
    return bus.emit(dbus::Signal{object_path, interface_name, member, std::move(body)});
}

void warn_unsaid(const char* what, const dbus::Error& error, std::uint32_t id) {
    log::warn(target, what, {log::Field::plain("why", error.text()), log::Field::plain("id", id)});
}

// An id that the store's dismiss hands back is reported closed on the bus (reason 2) only if
// forget_portal_records returns false for it. The signals go out after the store lock is released.
void dismiss(dbus::Connection& bus, Store& store, const Dismiss& event) {
    std::vector<std::uint32_t> noted;
    {
        std::lock_guard hold(store.lock);
        for (const std::uint32_t id : store.notifications.dismiss(event.ids)) {
            if (!store.forget_portal_records(id)) noted.push_back(id);
        }
        store.publish();
    }
    // Reason 2 is also what reply and invoke send after a removal here.
    for (const std::uint32_t id : noted) closed(bus, id, 2);
}

// Takes a reply only for a notification whose actions include the "inline-reply" key. An unknown
// id or one without that key is logged at debug level and gets no signal.
void reply(dbus::Connection& bus, Store& store, const Reply& event) {
    bool offered = false;
    bool removed = false;
    {
        std::lock_guard hold(store.lock);
        if (const auto* entry = store.notifications.find(event.id)) {
            const auto& actions = entry->notification.actions;
            offered = std::any_of(actions.begin(), actions.end(), [](const auto& a) { return a.key == "inline-reply"; });
            // A resident notification stays after a reply. Any other is dismissed, and removed is
            // true only if that dismissal handed back an id.
            if (offered && !entry->resident) removed = !store.notifications.dismiss({event.id}).empty();
        }
        store.publish();
    }
    if (!offered) {
        log::debug(target, "a reply to a notification with no reply field", {log::Field::plain("id", event.id)});
        return;
    }
    // NotificationReplied goes out before NotificationClosed, so the replying client hears the
    // text first.
    if (auto sent = say(bus, "NotificationReplied", dbus::pack(event.id, event.text)); !sent)
        warn_unsaid("a reply to a notification could not be said", sent.error(), event.id);
    if (removed) closed(bus, event.id, 2);
}

// Everything runs under the store lock, and the outcome is applied by invoke after the lock is
// released.
Pressed press(Store& store, const Invoke& event) {
    std::lock_guard hold(store.lock);
    Pressed pressed = NotOffered{};
    std::optional<host::notifications::Application> application;
    // The application is copied before invoke, which can remove the entry that the pointer refers
    // to.
    if (const auto* entry = store.notifications.find(event.id)) application = entry->application;
    auto& records = store.portal_records;
    // Only the first record with this store id is looked at.
    const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.store_id == event.id; });
    const auto invocation = store.notifications.invoke(event.id, event.action);
    // On Missed the record is left in place and NotOffered is returned.
    if (invocation != host::notifications::Invocation::Missed) {
        const bool removed = invocation == host::notifications::Invocation::Removed;
        pressed = OnTheBus{std::move(application), removed};
        if (record != records.end()) {
            const auto& buttons = record->buttons;
            const auto button = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.key == event.action; });
            // A record without the key belongs to a notification that a bus client took over
            // by its id: that notification is answered on the bus.
            if (button != buttons.end())
                pressed = ThroughThePortal{Invoked{record->app_id, record->id, button->action, button->target}};
            // Once the invoke hit, the record is erased whether or not a button matched.
            records.erase(record);
        }
    }
    store.publish();
    return pressed;
}

void pressed_on_the_bus(dbus::Connection& bus, std::uint32_t id, const std::string& action, const std::string& token) {
    // The token goes out before the action, so a client holds it when it handles ActionInvoked.
    if (auto sent = say(bus, "ActivationToken", dbus::pack(id, token)); !sent)
        warn_unsaid("a notification's activation token could not be said", sent.error(), id);
    if (auto sent = say(bus, "ActionInvoked", dbus::pack(id, action)); !sent)
        warn_unsaid("a notification's action could not be said", sent.error(), id);
}

}  // namespace

void closed(dbus::Connection& bus, std::uint32_t id, std::uint32_t reason) {
    if (auto sent = say(bus, "NotificationClosed", dbus::pack(id, reason)); !sent)
        warn_unsaid("a notification's closing could not be said", sent.error(), id);
}

// Answers true whenever the question cannot be settled (an invalid name, a failed call or an
// unreadable reply). Invoke then signals on the bus instead of starting the application again.
bool owned(dbus::Connection& bus, const std::string& name) {
    const auto unknown = [&](const std::string& why) {
        log::warn(target, "could not ask whether a notification's application is running",
                  {log::Field::plain("why", why), log::Field::text("name", name)});
        return true;
    };
    if (!dbus::is_valid_bus_name(name)) return unknown("\"" + name + "\" is not a bus name");
    auto answer = bus.call(dbus::MethodCall{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", dbus::pack(name)});
    // The bus daemon's NameHasOwner answer is returned as it stands.
    if (!answer) return unknown(answer.error().text());
    auto has = answer->read<bool>();
    if (!has) return unknown(has.error().text());
    return std::get<0>(*has);
}

void Starting::start(const std::string& desktop_entry, const std::string& token) const {
    // If the entry yields no launch command, only a warning is logged and nothing starts.
    if (auto command = host::mime_apps::launch_command(desktop_entry, applications)) {
        launch(std::move(*command), token);
        return;
    }
    log::warn(target, "a notification's application quit, and has no desktop entry to start it with",
              {log::Field::text("desktop_entry", desktop_entry)});
}

void invoke(dbus::Connection& bus, const Starting& starting, Store& store, const Invoke& event) {
    Pressed pressed = press(store, event);
    if (std::holds_alternative<NotOffered>(pressed)) {
        log::warn(target, "an action on a notification that does not offer it",
                   {log::Field::plain("id", event.id), log::Field::text("action", event.action)});
        return;
    }
    if (auto* portal = std::get_if<ThroughThePortal>(&pressed)) {
        // The listener is copied under its own lock and called after the lock is released.
        std::optional<PortalListener> listener;
        {
            std::lock_guard hold(store.portal_listener_lock);
            listener = store.portal_listener;
        }
        if (!listener) {
            log::warn(target, "a portal notification's action has no portal to go to", {log::Field::plain("id", event.id)});
            return;
        }
        (*listener)(std::move(portal->invoked), event.token);
        return;
    }
    const auto& on_the_bus = std::get<OnTheBus>(pressed);
    // A notification with no recorded application is always answered on the bus. One whose sender
    // no longer owns its name is started from its desktop entry with the token, and no signal is
    // sent.
    if (on_the_bus.application && !owned(bus, on_the_bus.application->sender)) {
        starting.start(on_the_bus.application->desktop_entry, event.token);
        return;
    }
    pressed_on_the_bus(bus, event.id, event.action, event.token);
    if (on_the_bus.removed) closed(bus, event.id, 2);
}

Result<Unit, dbus::Error> answer(ThreadReceiver<Event> events, const Starting& starting,
                                 const std::shared_ptr<Store>& store) {
    auto opened = dbus::Connection::open(dbus::Bus::Session, "notifications bus");
    if (!opened) return fail(std::move(opened).error());
    // Held in one place: the served object's handlers reach it there.
    const auto bus = std::make_unique<dbus::Connection>(std::move(opened).value());
    // server_interface keeps the raw pointer, and the unique_ptr keeps the connection at that
    // address until answer returns.
    auto served = bus->add_interface(object_path, server_interface(store, bus.get()));
    if (!served) return fail(std::move(served).error());
    // A false value means an interface is already served at this path.
    if (!*served) return fail(dbus::Error::failed("the object is served already"));
    // With DoNotQueue the request never waits in line. Any reply other than PrimaryOwner or
    // AlreadyOwner means another server kept the name, and answer fails before serving any event.
    auto named = bus->request_name(bus_name, dbus::NameFlags::AllowReplacement | dbus::NameFlags::ReplaceExisting |
                                                 dbus::NameFlags::DoNotQueue);
    if (!named) return fail(std::move(named).error());
    if (*named != dbus::RequestNameReply::PrimaryOwner && *named != dbus::RequestNameReply::AlreadyOwner)
        return fail(dbus::Error::failed("another notification server holds org.freedesktop.Notifications"));
    log::debug(target, "this desktop is the notification server");

    for (;;) {
        // A timeout yields no message and an open channel, so the loop goes on to the give-back
        // check.
        auto waited = events.receive_for(Store::give_back_pause);
        if (auto& event = waited.message) {
            if (const auto* dismissal = std::get_if<Dismiss>(&*event)) {
                dismiss(*bus, *store, *dismissal);
            } else if (const auto* click = std::get_if<Invoke>(&*event)) {
                invoke(*bus, starting, *store, *click);
            } else if (const auto* text = std::get_if<Reply>(&*event)) {
                reply(*bus, *store, *text);
            } else {
                // Expired is the only alternative left, and it is closed with reason 1.
                closed(*bus, std::get<Expired>(*event).id, 1);
            }
        } else if (waited.empty == ThreadReceiver<Event>::Empty::Closed) {
            // Only a closed channel ends the loop, and answer then returns success.
            break;
        }
        // Runs after every event and every timeout, so the check comes at least once per
        // give_back_pause.
        store->give_back_if_due();
    }
    return Unit{};
}

}  // namespace velmora::compositor::notifications
