// The portal thread's main and its handling of the compositor's notices.
#include "velmora/compositor/portals/thread.hpp"

#include <utility>

#include "velmora/compositor/portals/access.hpp"
#include "velmora/compositor/portals/account.hpp"
#include "velmora/compositor/portals/app_chooser.hpp"
#include "velmora/compositor/portals/background.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/callers.hpp"
#include "velmora/compositor/portals/clipboard.hpp"
#include "velmora/compositor/portals/dynamic_launcher.hpp"
#include "velmora/compositor/portals/email.hpp"
#include "velmora/compositor/portals/file_chooser.hpp"
#include "velmora/compositor/portals/global_shortcuts.hpp"
#include "velmora/compositor/portals/input_capture.hpp"
#include "velmora/compositor/portals/lockdown.hpp"
#include "velmora/compositor/portals/print.hpp"
#include "velmora/compositor/portals/remote_desktop.hpp"
#include "velmora/compositor/portals/screencast.hpp"
#include "velmora/compositor/portals/screencast_grants.hpp"
#include "velmora/compositor/portals/screenshot.hpp"
#include "velmora/compositor/portals/usb.hpp"
#include "velmora/compositor/portals/wallpaper.hpp"
#include "velmora/guarded.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::portals {

namespace {

constexpr const char* thread_target = "velmora_compositor::portals";

// The objects whose state notices change.
struct Served {
    std::shared_ptr<Settings> settings;
    std::shared_ptr<Inhibit> inhibit;
    std::shared_ptr<Lockdown> lockdown;
};

Result<Unit, dbus::Error> sent(std::optional<Result<Unit, dbus::Error>> emitted) {
    if (!emitted) return fail(dbus::Error::disconnected());
    return *emitted;
}

Result<Unit, dbus::Error> signal(PortalBus& bus, const char* interface, const char* member, dbus::Body body) {
    return sent(bus.with([&](dbus::Connection& connection) {
        return connection.emit({portal_path, interface, member, std::move(body)});
    }));
}

dbus::Variant handle(const std::string& path) { return dbus::Variant(dbus::ObjectPath{path}); }

// A session's Closed that could not be said, under its backend's target and in words that name it.
struct UnsaidEnd {
    const char* target;
    const char* message;
};

UnsaidEnd unsaid_end(told::SessionPortal portal) {
    switch (portal) {
        case told::SessionPortal::RemoteDesktop:
            return {"velmora_compositor::portals::remote_desktop",
                    "an application was not told its remote desktop session ended"};
        case told::SessionPortal::InputCapture:
            return {"velmora_compositor::portals::input_capture", "an application was not told its input capture ended"};
        case told::SessionPortal::ScreenCast:
            break;
    }
    return {"velmora_compositor::portals::screencast", "an application was not told its screen cast ended"};
}

struct Heard {
    PortalBus& bus;
    const Backends& backends;
    const Served& served;

    Result<Unit, dbus::Error> operator()(told::Scheme& notice) { return served.settings->changed(bus, notice.mode, std::nullopt); }
    Result<Unit, dbus::Error> operator()(told::Appearance& notice) {
        return served.settings->changed(bus, std::nullopt, std::move(notice.appearance));
    }
    Result<Unit, dbus::Error> operator()(told::Screensaver& notice) {
        served.inhibit->screensaver(bus, notice.active);
        return Unit{};
    }
    Result<Unit, dbus::Error> operator()(told::Lockdown& notice) { return served.lockdown->reloaded(bus, notice.flags); }
    Result<Unit, dbus::Error> operator()(told::SessionStopped& notice) {
        // One application missing its Closed is no reason to stop serving the others.
        if (auto ended = backends.sessions->end(bus, notice.session_handle); !ended) {
            const UnsaidEnd unsaid = unsaid_end(notice.portal);
            log::warn(unsaid.target, unsaid.message,
                      {log::Field::plain("why", ended.error().text()), log::Field::text("handle", notice.session_handle)});
        }
        return Unit{};
    }
    Result<Unit, dbus::Error> operator()(told::SelectionOwner& notice) {
        for (const std::string& session : backends.remotes->sharing_sessions()) {
            const dbus::VariantMap options{{"mime_types", dbus::Variant::of(notice.mime_types)},
                                           {"session_is_owner", dbus::Variant(notice.session == session)}};
            auto result = signal(bus, "org.freedesktop.impl.portal.Clipboard", "SelectionOwnerChanged",
                                 {handle(session), dbus::Variant::of(options)});
            if (!result) return result;
        }
        return Unit{};
    }
    Result<Unit, dbus::Error> operator()(told::Paste& notice) {
        if (auto shared = backends.remotes->sharing(notice.session); !shared) {
            // The pipe closes with the notice: the pasting client reads an empty end.
            log::debug(thread_target, "a paste of a portal session's offer found no session",
                       {log::Field::plain("why", shared.error().message)});
            return Unit{};
        }
        const std::uint32_t serial = backends.transfers->hold(notice.session, std::move(notice.fd));
        return signal(bus, "org.freedesktop.impl.portal.Clipboard", "SelectionTransfer",
                      {handle(notice.session), dbus::Variant(notice.mime_type), dbus::Variant(serial)});
    }
    Result<Unit, dbus::Error> operator()(told::ZoneSet& notice) {
        std::vector<std::string> sessions;
        {
            std::lock_guard hold(backends.inputs->lock);
            // Barriers measured against the old zones mean nothing now.
            for (auto& [session, input] : backends.inputs->sessions) {
                input.barriers.clear();
                if (input.capture) input.capture->orders.send(eis::order::Barriers{input.capture->id(), {}});
                sessions.push_back(session);
            }
        }
        for (const std::string& session : sessions) {
            auto result = signal(bus, "org.freedesktop.impl.portal.InputCapture", "ZonesChanged",
                                 {handle(session), dbus::Variant::of(dbus::VariantMap{{"zone_set", dbus::Variant(notice.zone_set)}})});
            if (!result) return result;
        }
        return Unit{};
    }
    Result<Unit, dbus::Error> operator()(told::Activated& notice) {
        const dbus::VariantMap options{
            {"activation_id", dbus::Variant(notice.activation_id)},
            {"cursor_position", dbus::Variant::structure({dbus::Variant(notice.x), dbus::Variant(notice.y)})},
            {"barrier_id", dbus::Variant(notice.barrier_id)}};
        return signal(bus, "org.freedesktop.impl.portal.InputCapture", "Activated",
                      {handle(notice.session_handle), dbus::Variant::of(options)});
    }
    Result<Unit, dbus::Error> operator()(told::AppsChanged&) {
        running_apps_changed(bus);
        return Unit{};
    }
};

// Follows who owns the front end's name, and withdraws the dialogs and closes the inhibitions
// of a caller that leaves the bus (a killed program; the front end closes its own requests
// when an application leaves).
Result<dbus::Subscription, dbus::Error> watch_callers(dbus::Connection& connection, std::shared_ptr<Queue> queue,
                                                      std::shared_ptr<Inhibit> inhibit, std::weak_ptr<PortalBus> bus) {
    auto watched = connection.watch_name_owner([queue = std::move(queue), inhibit = std::move(inhibit),
                                                bus = std::move(bus)](const dbus::NameOwnerChange& change) {
        if (change.name == front_end_name) callers().front_end(change.new_owner);
        if (!change.name.starts_with(':') || !change.new_owner.empty()) return;
        for (const std::string& handle : callers().left(change.name))
            for (const std::uint32_t id : queue->requested_at(change.name, handle)) queue->withdraw(id);
        if (const auto portal_bus = bus.lock()) close_inhibitions_of(*inhibit, *portal_bus, change.name);
    });
    if (!watched) return fail(watched.error());
    // Already there when the desktop (re)started: its owner is asked once.
    auto owner = connection.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", dbus::pack(std::string(front_end_name))});
    if (owner)
        if (auto name = owner->read<std::string>()) callers().front_end(std::get<0>(*name));
    return watched;
}

// What the portal leaves on the bus once the shortcuts signal on its connection: the
// connection with its served objects (and a bus name it owns), and the watch of callers that
// leave, all for the rest of the process, also when no notice is handled any more. Kept here,
// never released: the last reference must not go on the connection's own thread, as it would
// with the served objects when the bus ends.
void keep_for_the_process(std::shared_ptr<PortalBus> bus, std::optional<dbus::Subscription> owners) {
    struct Left {
        std::shared_ptr<PortalBus> bus;
        std::optional<dbus::Subscription> owners;
    };
    static auto* const left = new Guarded<std::vector<Left>>();
    left->with([&](std::vector<Left>& all) { all.push_back({std::move(bus), std::move(owners)}); });
}

Result<Unit, dbus::Error> serve(dbus::Connection& connection, dbus::Interface interface) {
    const std::string name = interface.name;
    auto added = connection.add_interface(portal_path, std::move(interface));
    if (!added) return fail(added.error());
    if (!added.value()) return fail(dbus::Error::failed(name + " is served twice"));
    return Unit{};
}

}  // namespace

Result<Unit, dbus::Error> answer(PortalThread start) {
    auto opened = start.bus_address ? dbus::Connection::open_address(*start.bus_address, "portal bus")
                                    : dbus::Connection::open(dbus::Bus::Session, "portal bus");
    if (!opened) return fail(opened.error());
    const auto bus = std::make_shared<PortalBus>(std::move(opened).value());
    const Backends& backends = start.backends;
    const Served served{
        std::make_shared<Settings>(start.scheme, std::move(start.appearance)),
        std::make_shared<Inhibit>(backends.queue, backends.inhibitors, backends.sessions),
        std::make_shared<Lockdown>(start.lockdown),
    };
    const auto print = std::make_shared<Print>(host::cups::Cups::at(start.cups_server, account::login_name()),
                                               start.home, backends.queue);

    // Serves the objects, announces the desktop, then takes the name: the front end finds
    // every interface the moment it sees the name.
    std::optional<dbus::Subscription> owners;
    // From the moment the shortcuts hold the connection, it stays open whatever happens here.
    bool handed = false;
    auto named = bus->with([&](dbus::Connection& connection) -> Result<Unit, dbus::Error> {
        auto watched = watch_callers(connection, backends.queue, served.inhibit, bus);
        if (!watched) return fail(watched.error());
        owners.emplace(std::move(watched).value());

        // Registered in this order, which introspection shows.
        std::vector<dbus::Interface> interfaces;
        interfaces.push_back(settings_interface(served.settings));
        interfaces.push_back(access_interface(backends.queue, bus));
        interfaces.push_back(app_chooser_interface(backends.queue, bus));
        if (backends.notifications) interfaces.push_back(notification_interface(backends.notifications));
        interfaces.push_back(inhibit_interface(served.inhibit, bus));
        interfaces.push_back(file_chooser_interface(
            std::make_shared<const FileChooser>(FileChooser{start.data_dirs, start.home, backends.queue}), bus));
        interfaces.push_back(remote_desktop_interface({backends.told_back, backends.queue, backends.eis, backends.remotes,
                                                       backends.tokens, backends.transfers, backends.sessions},
                                                      bus));
        interfaces.push_back(clipboard_interface(backends));
        interfaces.push_back(input_capture_interface(
            {backends.queue, backends.told_back, backends.inputs, backends.zones, backends.eis, backends.sessions}, bus));
        interfaces.push_back(account_interface(backends.queue, start.account, bus));
        interfaces.push_back(email_interface(mail_client(start.start, start.read_environment)));
        interfaces.push_back(lockdown_interface(served.lockdown));
        interfaces.push_back(global_shortcuts_interface({backends.queue, backends.shortcuts}, backends.sessions, bus));
        interfaces.push_back(background_interface(backends.running_apps, backends.config_home, bus));
        interfaces.push_back(wallpaper_interface(backends.queue, backends.pictures, bus));
        interfaces.push_back(dynamic_launcher_interface(backends.queue, bus));
        interfaces.push_back(usb_interface(backends.queue, bus, start.udev_data));
        if (backends.casting && backends.shots)
            interfaces.push_back(screencast_interface({
                .sessions = std::make_shared<screencast::CastSessions>(),
                .casting = backends.casting,
                .queue = backends.queue,
                .objects = backends.sessions,
                .bus = bus,
                .grants = std::make_shared<const screencast::Keeper>(
                    screencast::keeping(screencast::load_grants(start.cast_grants))),
                .shoot_desk = backends.shots->shoot_desk,
                .told = backends.told_back,
            }));
        interfaces.push_back(print_interface(print, bus));
        if (backends.shots) interfaces.push_back(screenshot_interface(backends.queue, backends.shots, bus));
        for (auto& interface : interfaces)
            if (auto added = serve(connection, std::move(interface)); !added) return added;

        // Before the name: from the moment the front end sees it, a bound shortcut may fire.
        backends.shortcuts->on_the_bus(bus);
        handed = true;
        say_which_desktop(connection, start.environment);

        if (backends.notifications)
            backends.notifications->portal_listener(
                [weak_bus = std::weak_ptr(bus)](host::portal_notifications::Invoked used, std::string token) {
                    if (const auto bus = weak_bus.lock()) notification::invoked(*bus, std::move(used), std::move(token));
                });

        using dbus::NameFlags;
        auto owned = connection.request_name(
            portal_name, NameFlags::AllowReplacement | NameFlags::ReplaceExisting | NameFlags::DoNotQueue);
        if (!owned) return fail(owned.error());
        if (*owned != dbus::RequestNameReply::PrimaryOwner && *owned != dbus::RequestNameReply::AlreadyOwner)
            return fail(dbus::Error::failed(std::string(portal_name) + " is held by another desktop portal"));
        return Unit{};
    });
    if (!named || !*named) {
        // Served but not named, the objects stay under the connection's unique name.
        if (handed) {
            keep_for_the_process(bus, std::move(owners));
        } else {
            bus->close();
        }
        return named ? *named : fail(dbus::Error::disconnected());
    }
    log::debug(thread_target, "this desktop answers the desktop portal, so its clients follow its theme",
               {log::Field::text("name", portal_name),
                log::Field::plain("scheme", start.scheme == config::ThemeMode::dark ? 1 : 2)});

    // Whichever way the loop ends, the objects stay served: a call still gets its answer, though
    // no notice is passed on any more.
    while (auto notice = start.told.receive()) {
        if (auto outcome = std::visit(Heard{*bus, backends, served}, *notice); !outcome) {
            keep_for_the_process(bus, std::move(owners));
            return outcome;
        }
    }
    keep_for_the_process(bus, std::move(owners));
    return Unit{};
}

}  // namespace velmora::compositor::portals
