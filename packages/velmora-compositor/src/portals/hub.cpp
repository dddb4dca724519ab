// The portal hub and the start of the portal service.
#include "velmora/compositor/portals/hub.hpp"

#include <utility>

#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/portals/input_capture_sessions.hpp"
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"
#include "velmora/compositor/portals/shots.hpp"
#include "velmora/compositor/portals/thread.hpp"
#include "velmora/host/desktop_files/data_dirs.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

namespace {

// Target name under which the hub's messages are logged.
constexpr const char* target = "velmora_compositor::portals";
// The message for the checks in attach, which requires each slot to be filled only once.
constexpr const char* one_desktop = "the portals are attached to one desktop";

// Builds a fresh set of backends, each with its own shared state. Shots, casting, eis and
// told_back are left at their defaults here and filled in by serve, and pictures starts unkept
// until serve loads the record.
portals::Backends fresh_backends(ThreadSender<Told> told, std::optional<std::filesystem::path> grants,
                                 std::optional<std::filesystem::path> config_home,
                                 std::shared_ptr<portals::PortalNotificationStore> notifications,
                                 std::optional<std::filesystem::path> shortcuts_file) {
    return portals::Backends{
        .queue = portals::Queue::create(),
        .inhibitors = std::make_shared<portals::Inhibitors>(),
        .notifications = std::move(notifications),
        .told = std::move(told),
        .remotes = std::make_shared<portals::Remotes>(),
        .tokens = std::make_shared<Guarded<portals::Tokens>>(portals::Tokens::load(std::move(grants))),
        .selection_hook = std::make_shared<OnceSlot<portal_clipboard::ClipboardHook>>(),
        .transfers = std::make_shared<portals::Transfers>(),
        .inputs = std::make_shared<portals::Inputs>(),
        .zones = std::make_shared<Guarded<portals::Zones>>(),
        .running_apps = std::make_shared<Guarded<RunningApps>>(),
        .sessions = std::make_shared<portals::Sessions>(),
        .config_home = std::move(config_home),
        // Until the service start loads the record.
        .pictures = portals::Pictures::unkept("the wallpaper record is not loaded"),
        .shortcuts = std::make_shared<portals::Shortcuts>(std::move(shortcuts_file)),
    };
}

// The folder of the wallpaper set through the portal, and its record.
std::shared_ptr<portals::Pictures> load_the_wallpaper(
    const std::function<std::optional<std::string>(const std::string&)>& read) {
    // A variable counts only when it is set and is an absolute path. For example, "state" or an
    // unset HOME do not count, while "/home/u" does.
    const auto absolute = [&](const char* name) {
        const auto value = read(name);
        return value && value->starts_with('/');
    };
    if (!absolute("XDG_STATE_HOME") && !absolute("HOME"))
        log::warn(target, "neither XDG_STATE_HOME nor HOME is set; a wallpaper set through the portal lasts until reboot");
    // The temporary directory is passed as a fallback location. If no directory can be found, the
    // pictures stay unkept and carry the error message.
    auto dir = host::wallpaper::directory(read, std::filesystem::temp_directory_path());
    if (!dir) {
        log::warn(target, "the wallpaper set through the portal is forgotten",
                  {log::Field::plain("why", dir.error().message)});
        return portals::Pictures::unkept(dir.error().message);
    }
    return portals::Pictures::load(std::move(dir).value());
}

}  // namespace

namespace portals {

// An absolute value wins. Otherwise the fallback is taken under HOME, and a relative value is
// ignored. For example, ("rel", "/home/u", ".config") gives /home/u/.config, ("/x", anything,
// ".config") gives /x, and (unset, unset, any) gives nothing.
std::optional<std::filesystem::path> xdg_home(const std::optional<std::string>& value,
                                              const std::optional<std::string>& home, const std::string& fallback) {
    if (value && value->starts_with('/')) return std::filesystem::path(*value);
    if (home) return std::filesystem::path(*home) / fallback;
    return std::nullopt;
}

Result<Unit, dbus::Error> Backends::select(portal_clipboard::Selection selection) const {
    return select_through(*selection_hook, std::move(selection));
}

// Before attach fills the slot there is no hook, and selecting fails with a D-Bus failed error. An
// error string from the hook is wrapped the same way.
Result<Unit, dbus::Error> select_through(const OnceSlot<portal_clipboard::ClipboardHook>& slot,
                                         portal_clipboard::Selection selection) {
    const auto hook = slot.get();
    if (hook == nullptr) return fail(dbus::Error::failed("the desktop has no clipboard yet"));
    auto handed = (*hook)(std::move(selection));
    if (!handed) return fail(dbus::Error::failed(handed.error()));
    return Unit{};
}

}  // namespace portals

// Held through a shared_ptr, so every copy of a Portals shares one set of backends.
struct Portals::State {
    explicit State(portals::Backends shared) : backends(std::move(shared)) {}
    portals::Backends backends;
    // What backends.told_back points to.
    std::shared_ptr<const ThreadSender<Told>> told_back;
    // Kept so the Portals still carries the apps display, cast grants and starter it was made
    // with.
    std::string apps_display;
    std::optional<std::filesystem::path> cast_grants;
    Starter start;
};

// Builds a Portals with no portal thread: no grants file, config home, notifications or shortcuts
// file.
Portals::Portals(std::string apps_display, std::optional<std::filesystem::path> cast_grants, Starter start)
    // Nobody receives: every notice is dropped.
    : state_(std::make_shared<State>(fresh_backends(thread_channel<Told>().first, std::nullopt, std::nullopt, nullptr, std::nullopt))) {
    state_->apps_display = std::move(apps_display);
    state_->cast_grants = std::move(cast_grants);
    state_->start = std::move(start);
}

// Builds the backends from the environment, starts the portal thread on a copy of them, and
// returns a Portals that shares the original state with its callers.
Portals Portals::serve(PortalStart start) {
    // Without an environment function every variable reads as unset, so each path derived below
    // falls back to nothing.
    const auto read = [&](const char* name) { return start.environment ? start.environment(name) : std::nullopt; };
    auto environment = portals::activation_environment(start.apps_display, start.own_wayland_display);
    auto [told, heard] = thread_channel<Told>();
    // The grants file, config home and shortcuts file are each derived from the XDG variables with
    // HOME as the fallback.
    auto state = std::make_shared<State>(
        fresh_backends(std::move(told), portals::grants_file(read("XDG_STATE_HOME"), read("HOME")),
                       portals::xdg_home(read("XDG_CONFIG_HOME"), read("HOME"), ".config"), std::move(start.notifications),
                       host::global_shortcuts::saved_file(read("XDG_STATE_HOME"), read("HOME"))));
    // Replaces the placeholder pictures made by fresh_backends with the loaded record.
    state->backends.pictures = load_the_wallpaper([&](const std::string& name) { return read(name.c_str()); });
    state->backends.shots = std::make_shared<const portals::Shots>(portals::screenshot::shots_of(
        start.casting ? std::optional(*start.casting) : std::nullopt, state->backends.selection_hook,
        start.environment ? start.environment
                          : portals::ReadEnvironment([](const std::string&) { return std::optional<std::string>(); })));
    state->backends.casting = start.casting;
    // The hub keeps its own shared copy of the sender, and backends.told_back points to it.
    state->told_back = std::make_shared<const ThreadSender<Told>>(state->backends.told);
    state->backends.told_back = state->told_back;
    if (start.eis) state->backends.eis = start.eis;
    state->apps_display = start.apps_display;
    state->cast_grants = start.cast_grants;
    state->start = start.start;

    // The bundle takes a copy of the backends as they stand after the assignments above. Changes
    // made to state->backends later are only seen by the thread where they go through the shared
    // pointers.
    portals::PortalThread bundle{
        .backends = state->backends,
        .home = utf8::sanitized(read("HOME").value_or("/")),
        .data_dirs = host::data_dirs(read("XDG_DATA_HOME"), read("XDG_DATA_DIRS"), read("HOME")),
        .account = portals::account::the_user(start.system_bus_address),
        .scheme = start.theme.mode,
        .appearance = portals::settings::Appearance::from(start.theme),
        .lockdown = start.lockdown,
        .environment = std::move(environment),
        .told = std::move(heard),
        .bus_address = std::move(start.bus_address),
        .cups_server = read("CUPS_SERVER"),
        .start = start.start,
        .read_environment = start.environment ? start.environment : portals::ReadEnvironment([](const std::string&) {
            return std::optional<std::string>();
        }),
        .udev_data = std::move(start.udev_data),
        .cast_grants = start.cast_grants,
    };
    // The thread sends itself nothing: its copy counts as no sender, so the channel closes
    // when the hub's last copy goes.
    bundle.backends.told = thread_channel<Told>().first;
    // The thread owns the bundle. If answer returns an error the thread logs it and ends, and the
    // hub stays usable.
    auto started = Thread::spawn_detached("portals", [bundle = std::move(bundle)]() mutable {
        if (auto answered = portals::answer(std::move(bundle)); !answered)
            log::warn(target,
                      "the desktop portal is not being answered; this desktop's clients will not follow its theme or "
                      "show its dialogs",
                      {log::Field::plain("why", answered.error().text())});
    });
    // The check requires the portal thread to have started. A failed spawn goes no further.
    check(started.ok(), "failed to spawn thread");
    return Portals(std::move(state));
}

// Passes the shell's publish, agreed and parent-app callbacks on to the request queue.
void Portals::listen(Publisher publish, Agreed agreed, ParentApp parent_app) {
    state_->backends.queue->listen({std::move(publish), std::move(agreed), std::move(parent_app)});
}

void Portals::hold_idle_through(HoldIdle hold) { state_->backends.inhibitors->hold_idle_through(std::move(hold)); }

void Portals::listen_for_shortcuts(Shortcuts shortcuts) { state_->backends.shortcuts->listen(std::move(shortcuts)); }

void Portals::show_wallpaper(Wallpaper wallpaper) { state_->backends.pictures->show_through(std::move(wallpaper)); }

// Builds a short label for the debug log. Scheme and Screensaver are named from their fields;
// every other notice is named from a table indexed by its alternative's position, so the table
// must follow the order of Told's alternatives.
std::string_view told_name(const Told& notice) {
    if (const auto* scheme = std::get_if<told::Scheme>(&notice))
        return scheme->mode == config::ThemeMode::dark ? "colour scheme dark" : "colour scheme light";
    if (const auto* saver = std::get_if<told::Screensaver>(&notice))
        return saver->active ? "screen saver active" : "screen saver inactive";
    constexpr std::string_view names[] = {"",         "appearance", "",        "lockdown",  "session stopped",
                                          "selection owner", "paste", "zone set", "activated", "running apps changed"};
    return names[notice.index()];
}

// Sends through the hub's sender; the notice is moved into the channel after it has been logged.
void Portals::tell(Told notice) const {
    log::debug(target, "the portal thread is told", {log::Field::plain("told", told_name(notice))});
    state_->backends.told.send(std::move(notice));
}

void Portals::displays(std::vector<portals::Zone> zones) const {
    // Under the zones' lock, so that notices leave in the order of their numbers.
    state_->backends.zones->with([&](portals::Zones& table) {
        // An unchanged list sends nothing and keeps the number. A changed list moves the number
        // from, say, 3 to 4 and sends ZoneSet{4}.
        if (table.zones == zones) return;
        table.zones = std::move(zones);
        ++table.zone_set;
        state_->backends.told.send(told::ZoneSet{table.zone_set});
    });
}

// Each slot can be filled once, so attaching a second desktop fails the check.
void Portals::attach(eis::Eis eis, portal_clipboard::ClipboardHook hook) {
    check(state_->backends.eis->fill(std::make_shared<eis::Eis>(std::move(eis))), one_desktop);
    check(state_->backends.selection_hook->fill(std::make_shared<portal_clipboard::ClipboardHook>(std::move(hook))),
          one_desktop);
}

// Drops the D-Bus error down to its message for callers outside the portals.
Result<Unit, std::string> Portals::select(portal_clipboard::Selection selection) const {
    auto selected = state_->backends.select(std::move(selection));
    if (!selected) return fail(selected.error().message);
    return Unit{};
}

// Passes the shell's answer to the queue entry with this id; a refusal comes back when the queue
// does not take the answer.
std::optional<Portals::Refusal> Portals::answer(std::uint32_t id, protocol::PortalAnswer answer) const {
    return state_->backends.queue->answer(id, std::move(answer));
}

bool Portals::stop(std::uint32_t id) const { return state_->backends.queue->stop(id); }

// The model is told the opposite of pressed, so true means the chord was released.
void Portals::shortcut(std::uint32_t id, bool pressed) const { state_->backends.shortcuts->fired(id, !pressed); }

const portals::Backends& Portals::backends() const { return state_->backends; }

}  // namespace velmora::compositor
