// The tray thread: its connection, names and listeners, and each event handled in turn.
#include "velmora/compositor/tray/tray.hpp"

#include <unistd.h>

#include <chrono>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace tray {

namespace {

using namespace std::chrono_literals;

// Every call of the tray's waits this long at most.
constexpr auto call_timeout = 3s;

// Maps each click kind to the item method it invokes.
const char* member_of(protocol::TrayAction action) {
    switch (action) {
        case protocol::TrayAction::Primary: return "Activate";
        case protocol::TrayAction::Secondary: return "SecondaryActivate";
        case protocol::TrayAction::Context: return "ContextMenu";
    }
    // Reached only for a value outside the three listed, which falls back to a plain activation.
    return "Activate";
}

Result<Unit, dbus::Error> take(dbus::Connection& bus, const std::string& name) {
    // DoNotQueue means the call never waits for the name, so any reply other than owning it
    // becomes a failure with the name in its text.
    auto named = bus.request_name(name, dbus::NameFlags::AllowReplacement | dbus::NameFlags::ReplaceExisting |
                                            dbus::NameFlags::DoNotQueue);
    if (!named) return fail(std::move(named).error());
    if (*named != dbus::RequestNameReply::PrimaryOwner && *named != dbus::RequestNameReply::AlreadyOwner)
        return fail(dbus::Error::failed("another program holds " + name));
    return Unit{};
}

}  // namespace

std::optional<Event> changed(const dbus::Message& message) {
    // Signals lacking a sender or object path cannot be matched to an item and are dropped.
    if (message.sender.empty() || message.path.empty()) return std::nullopt;
    return Changed{message.sender, message.path};
}

bool timed_out(const dbus::Error& error) {
    // Both the error name and "timed out" in its text must match, so other no-reply errors are not
    // treated as hangs.
    return error.name == dbus::error_name::no_reply && error.message.find("timed out") != std::string::npos;
}

// Runs on the icon worker until the job channel closes, turning each Drawing into a Drawn event
// with the same id and number; Retheme changes the icons this worker holds, in the same order as
// the jobs.
void draw(ThreadReceiver<Job> jobs, const ThreadSender<Event>& events, host::tray::TrayIcons icons) {
    while (auto job = jobs.receive()) {
        if (auto* drawing = std::get_if<Drawing>(&*job)) {
            events.send(Drawn{std::move(drawing->id), drawing->number,
                              host::tray::item(drawing->shown, drawing->bus, drawing->properties, icons)});
        } else {
            icons.retheme(std::get<Retheme>(std::move(*job)).theme);
        }
    }
}

void Hosting::handle(Event event) {
    if (auto* registering = std::get_if<Register>(&event)) {
        // Every Register event lowers the watcher's queued counts, even when register_item yields
        // no id, balancing the increments made when the registration was accepted.
        const auto [bus_name, path] = host::tray::address(registering->service, registering->sender);
        const auto id = registry.register_item(bus_name, registering->sender, path);
        {
            // Taken off the queue and counted as held at once, so no refusal is missed between.
            std::lock_guard hold(watcher->lock);
            if (const auto queued = watcher->queued.find(registering->sender);
                queued != watcher->queued.end() && --queued->second == 0)
                watcher->queued.erase(queued);
            --watcher->queued_in_all;
            // held is refreshed under the same lock, so a sender's queued and held counts never
            // drop out together in between.
            watcher->held = registry.held();
        }
        if (!id) return;
        log::debug(target, "a tray icon registered", {log::Field::text("id", *id)});
        listed(*id, std::nullopt);
        read(*id);
    } else if (const auto* signal = std::get_if<Changed>(&event)) {
        // A change signal rereads every item sharing that sender and object path.
        for (const auto& id : registry.sent_by(signal->sender, signal->path)) read(id);
    } else if (const auto* owner = std::get_if<Owner>(&event)) {
        // A non-empty new owner means the name moved, and the items follow it; an empty one means
        // it vanished.
        if (!owner->owner.empty()) {
            registry.moved(owner->name, owner->owner);
            return;
        }
        for (const auto& id : registry.vanished(owner->name)) {
            log::debug(target, "a tray icon went away", {log::Field::text("id", id)});
            // Each vanished item's read, drawing and waiting job are dropped, so late results find
            // nothing and are discarded.
            reads.forget(id);
            drawing.erase(id);
            waiting.erase(id);
            listed(std::nullopt, id);
        }
    } else if (auto* read_result = std::get_if<Landed>(&event)) {
        landed(std::move(*read_result));
    } else if (const auto* click = std::get_if<Click>(&event)) {
        activate(click->id, click->action);
    } else if (auto* done = std::get_if<Drawn>(&event)) {
        drawn(std::move(*done));
    } else {
        // Ahead of the drawings of the reads below, as the worker keeps the order.
        drawer.send(std::get<Retheme>(std::move(event)));
        // After the retheme job is queued, every registered item is read again.
        for (const auto& id : registry.ids()) read(id);
    }
}

void Hosting::read(const std::string& id) {
    // A call starts only when reads.wanted yields a number for the id.
    if (const auto number = reads.wanted(id)) start(id, *number);
}

void Hosting::start(const std::string& id, std::uint64_t number) {
    const auto address = registry.address(id);
    check(address.has_value(), "only an item held is read");
    // The reply arrives on the connection's thread, so the callback only posts a Landed event
    // carrying the read number, which lets landed() tell current results from stale ones.
    bus.call_async(
        dbus::MethodCall{address->first, address->second, "org.freedesktop.DBus.Properties", "GetAll",
                         dbus::pack(std::string(item_interface))},
        [events = events, id, number](Result<dbus::Message, dbus::Error> reply) {
            // The placeholder error is replaced in every branch below.
            Landed landed{id, number, dbus::Error{}};
            if (!reply) {
                landed.result = std::move(reply).error();
            } else if (auto properties = reply->read<dbus::VariantMap>()) {
                landed.result = std::get<0>(std::move(*properties));
            } else {
                landed.result = std::move(properties).error();
            }
            events.send(std::move(landed));
        },
        dbus::Timeout::after(call_timeout));
}

void Hosting::landed(Landed landed) {
    const host::tray::Landing landing = reads.landed(landed.id, landed.number);
    // A stale result, overtaken by a newer read, is ignored entirely.
    if (std::holds_alternative<host::tray::Stale>(landing)) return;
    if (const auto* properties = std::get_if<dbus::VariantMap>(&landed.result)) {
        host::tray::Properties parsed = host::tray::parse(*properties);
        const std::string shown = registry.named(landed.id, parsed.id);
        const auto address = registry.address(landed.id);
        check(address.has_value(), "an item read is one registered");
        send(Drawing{landed.id, landed.number, shown, address->first, std::move(parsed)});
    } else {
        // On failure, any drawing in flight is marked unwanted so its result will not be shown,
        // and the queued job is dropped.
        if (const auto flying = drawing.find(landed.id); flying != drawing.end()) flying->second.wanted = false;
        waiting.erase(landed.id);
        const auto& error = std::get<dbus::Error>(landed.result);
        // A timeout is warned about only when reads.hung agrees; other failures are logged at
        // debug level only.
        if (timed_out(error) && reads.hung(landed.id)) {
            log::warn(target, "a tray icon did not answer within 3s; it is hidden until it signals a change",
                      {log::Field::text("id", landed.id)});
        } else {
            log::debug(target, "a tray icon could not be read",
                       {log::Field::text("id", landed.id), log::Field::plain("why", error.text())});
        }
        // The failed item is shown as nothing until a later read succeeds.
        registry.show(landed.id, std::nullopt);
    }
    // An Again landing starts one more read with its new number after this result is handled,
    // whether it succeeded or failed.
    if (const auto* again = std::get_if<host::tray::Again>(&landing)) start(landed.id, again->number);
}

void Hosting::send(Drawing job) {
    // At most one drawing per item is with the worker; a newer job replaces any job already
    // waiting.
    if (drawing.contains(job.id)) {
        waiting.insert_or_assign(job.id, std::move(job));
        return;
    }
    drawing.emplace(job.id, InFlight{job.number, true});
    drawer.send(std::move(job));
}

void Hosting::drawn(Drawn drawn) {
    const auto flying = drawing.find(drawn.id);
    // An item that went, and perhaps came again, since.
    if (flying == drawing.end() || flying->second.number != drawn.number) return;
    // An item whose read failed while it was drawing is not shown, though its next job is still
    // sent.
    if (flying->second.wanted) registry.show(drawn.id, std::move(drawn.item));
    drawing.erase(flying);
    // Sending the waiting job after erasing the in-flight entry lets send() hand it straight to
    // the worker.
    if (const auto next = waiting.find(drawn.id); next != waiting.end()) {
        Drawing job = std::move(next->second);
        waiting.erase(next);
        send(std::move(job));
    }
}

void Hosting::activate(const std::string& id, protocol::TrayAction action) {
    const auto address = registry.clicked(id);
    if (!address) {
        log::debug(target, "a click on a tray icon that has gone", {log::Field::text("id", id)});
        return;
    }
    // The call expects no reply; failure to send is only logged.
    auto sent = bus.call_no_reply(dbus::MethodCall{address->first, address->second, item_interface, member_of(action),
                                                   dbus::pack(std::int32_t{0}, std::int32_t{0})});
    if (!sent)
        log::debug(target, "a tray icon could not be clicked",
                   {log::Field::text("id", id), log::Field::plain("why", sent.error().text())});
}

// Opens the session bus, serves the watcher, subscribes to item signals and owner changes, takes
// the watcher and host names, starts the icon worker, then handles events until the channel
// closes. Any failing step returns its error before the loop.
Result<Unit, dbus::Error> answer(ThreadSender<Event> events, ThreadReceiver<Event> receiver,
                                 std::vector<std::filesystem::path> dirs, std::optional<std::string> theme,
                                 const Tell& tell) {
    auto opened = dbus::Connection::open(dbus::Bus::Session, "tray bus");
    if (!opened) return fail(std::move(opened).error());
    dbus::Connection bus = std::move(opened).value();
    auto watcher = std::make_shared<Watcher>(events);
    auto served = bus.add_interface(watcher_path, watcher_interface(watcher));
    if (!served) return fail(std::move(served).error());
    // A false value means the watcher path is already served on this connection.
    if (!*served) return fail(dbus::Error::failed("the watcher is served already"));
    // The handlers only post: they run on the connection's thread, which must not wait.
    auto item_signals = bus.subscribe(std::string("type='signal',interface='") + item_interface + "'",
                                      [events](const dbus::Message& message) {
                                          if (auto event = changed(message)) events.send(std::move(*event));
                                      });
    if (!item_signals) return fail(std::move(item_signals).error());
    auto owners = bus.watch_name_owner([events](const dbus::NameOwnerChange& change) {
        events.send(Owner{change.name, change.new_owner});
    });
    if (!owners) return fail(std::move(owners).error());
    if (auto named = take(bus, watcher_name); !named) return named;
    // The host name carries this process's id, as the status-notifier host convention expects.
    if (auto named = take(bus, "org.kde.StatusNotifierHost-" + std::to_string(::getpid())); !named) return named;
    log::debug(target, "this desktop hosts the system tray");

    auto [drawer, jobs] = thread_channel<Job>();
    auto worker = Thread::spawn_detached(
        "tray icons", [jobs = std::move(jobs), events, icons = host::tray::TrayIcons(std::move(dirs), std::move(theme))]() mutable {
            draw(std::move(jobs), events, std::move(icons));
        });
    if (!worker) return fail(dbus::Error::failed("the tray's icon worker could not start: " + worker.error().text()));
    Hosting hosting{bus, events, watcher, std::move(drawer), {}, {}, tell, {}, {}};
    while (auto event = receiver.receive()) {
        hosting.handle(std::move(*event));
        // The item list is reported after every event, changed or not.
        tell(hosting.registry.items());
    }
    return Unit{};
}

}  // namespace tray

// Spawns the tray thread, which owns the bus and event loop; this object keeps only the sender, so
// activate and retheme just post events.
Tray::Tray(std::vector<std::filesystem::path> data_dirs, std::optional<std::string> icon_theme, tray::Tell tell)
    : events_(nullptr) {
    auto [sender, receiver] = thread_channel<tray::Event>();
    events_ = sender;
    auto started = Thread::spawn_detached(
        "tray", [sender = std::move(sender), receiver = std::move(receiver), dirs = std::move(data_dirs),
                 theme = std::move(icon_theme), tell = std::move(tell)]() mutable {
            auto hosted = tray::answer(std::move(sender), std::move(receiver), std::move(dirs), std::move(theme), tell);
            // A failed answer is only logged, and the compositor keeps running without a tray.
            if (!hosted)
                log::warn(tray::target,
                          "the system tray is not being hosted; this desktop's applications will show no tray icons",
                          {log::Field::plain("why", hosted.error().text())});
        });
    check(started.ok(), "failed to spawn thread");
}

void Tray::activate(std::string id, protocol::TrayAction action) const {
    events_.send(tray::Click{std::move(id), action});
}

void Tray::retheme(std::optional<std::string> icon_theme) const {
    events_.send(tray::Retheme{std::move(icon_theme)});
}

}  // namespace velmora::compositor
