/*
 * Brings the compositor up in one ordered pass, then runs its event loop until it ends. run parses
 * the arguments and configuration, creates the event loop and the Wayland display, and binds the
 * apps' and chrome's sockets. It wires the portals, notifications, tray and chrome hub together,
 * decides on the renderer, and assembles VelmoraCompositor. Hooks created early capture pointers
 * (loop_state, live_state, inhibited_state) that stay null until the state exists, and those hooks
 * do nothing until then. Everything lives in run's frame, so the callbacks that capture it by
 * reference rely on the loop running inside run.
 */
#include "velmora/compositor/startup/startup.hpp"

#include <unistd.h>
#include <wayland-server-core.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "startup_steps.hpp"
#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/casting/desk_pictures.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/chrome/chrome_link.hpp"
#include "velmora/compositor/eis/serve.hpp"
#include "velmora/compositor/engine/dmabuf_import.hpp"
#include "velmora/compositor/engine/engine_pump.hpp"
#include "velmora/compositor/engine/latency_run.hpp"
#include "velmora/compositor/engine/renderer_on_the_way.hpp"
#include "velmora/compositor/engine/thread_priority.hpp"
#include "velmora/compositor/file_indexing/file_indexing.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/lock/locking.hpp"
#include "velmora/compositor/lock/logind.hpp"
#include "velmora/compositor/lock/pam.hpp"
#include "velmora/compositor/lock/sleep_inhibitor.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/portals/input_capture_sessions.hpp"
#include "velmora/compositor/portals/settings.hpp"
#include "velmora/compositor/requests/request_handling.hpp"
#include "velmora/compositor/screencopy/screencopy.hpp"
#include "velmora/compositor/seat/seat_input.hpp"
#include "velmora/compositor/selections/clipboard_startup.hpp"
#include "velmora/compositor/selections/selections.hpp"
#include "velmora/compositor/services/neighbours.hpp"
#include "velmora/compositor/services/service_callbacks.hpp"
#include "velmora/compositor/services/services.hpp"
#include "velmora/compositor/startup/clients.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/startup/config_adoption.hpp"
#include "velmora/compositor/startup/config_watch.hpp"
#include "velmora/compositor/startup/launches.hpp"
#include "velmora/compositor/startup/security_context.hpp"
#include "velmora/compositor/startup/spawning.hpp"
#include "velmora/compositor/startup/wayland_socket.hpp"
#include "velmora/compositor/tray/tray.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/compositor/windows/windows_desk.hpp"
#include "velmora/config/config.hpp"
#include "velmora/config/shell_config.hpp"
#include "velmora/host/appearances.hpp"
#include "velmora/host/desktop_files/data_dirs.hpp"
#include "velmora/host/theme_turnover.hpp"
#include "velmora/launch/arguments.hpp"
#include "velmora/launch/session.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::compositor {

namespace {

// Log target for start-up messages.
constexpr const char* startup_target = "velmora_compositor";

// Wraps a message as a failed StartupError, so each step in run can return ends(...) directly.
Failure<StartupError> ends(std::string message) { return fail(StartupError{std::move(message)}); }

// Turns an event-loop insertion failure into a StartupError with the same message and passes a
// success through unchanged.
template <class T>
Result<T, StartupError> inserted(Result<T, InsertError> insertion) {
    if (!insertion) return ends(insertion.error().message());
    return std::move(insertion).value();
}

// The apps' socket: the last compositor's name when it binds, so that reconnecting clients
// find us, else the first free automatic one.
Result<WaylandSocket, StartupError> bind_the_apps_socket(const std::optional<std::string>& previous) {
    // Failing to rebind the previous name only logs a warning. Only a failure to get an automatic
    // name ends start-up.
    if (previous) {
        auto bound = WaylandSocket::bind(*previous);
        if (bound) return std::move(bound).value();
        log::warn(startup_target, "the last compositor's display would not bind; reconnecting clients will not find this one",
                  {log::Field::plain("err", bound.error().message())});
    }
    auto bound = WaylandSocket::bind_first_free();
    if (!bound) return ends(bound.error().message());
    return std::move(bound).value();
}

// Without a table monitors keep the spelling of their EDID; the desktop runs on.
pnp_ids::Vendors read_the_vendors() {
    auto table = pnp_ids::read_the_table();
    if (table) return std::move(table).value();
    log::warn("velmora_compositor",
              "monitors will be named the way their EDID spells them — `VND MONITOR27 00000001` rather than "
              "`Vendor Inc. MONITOR27 00000001`. An output.profiles entry matches either spelling, so a profile "
              "written against either one still applies; set VELMORA_PNP_IDS to a copy of hwdata's table to get "
              "the longer one back",
              {log::Field::plain("why", table.error().message())});
    return {};
}

}  // namespace

// Returns Unit only after the loop has run and ended without error. Every earlier failure returns
// before any client has been accepted or dispatched.
Result<Unit, StartupError> run(std::span<const std::string> arguments) {
    log::install();
    // Writing to a reader that went away must be an error to handle, not the end of the desktop.
    std::signal(SIGPIPE, SIG_IGN);

    // Read once, before the loop's thread is raised. Every spawned client is started at this
    // priority, so clients do not inherit the raise.
    auto priority = starting_priority();
    if (!priority) return ends(priority.error().text());
    const int starting = priority.value();

    auto parsed = launch::Arguments::parse(arguments);
    if (!parsed) return ends(parsed.error().message());
    const launch::Arguments args = std::move(parsed).value();

    // Without --config the default-constructed configuration is used. A file that fails to load
    // ends start-up.
    config::Config config;
    if (args.config) {
        auto loaded = config::Config::load(*args.config);
        if (!loaded) return ends(loaded.error().text());
        config = std::move(loaded).value();
    }

    auto created_loop = EventLoop::create();
    if (!created_loop) return ends(created_loop.error().message());
    EventLoop loop = std::move(created_loop).value();
    // The renderer's set-up is the slowest step of all, and nothing a client first asks needs
    // it unless the renderer sits on a DRM node: it runs on a thread of its own, and where there
    // is no DRM device, only once the rest of start-up is done, beside the loop's first turns
    // (EGL's drivers load under the dynamic loader's lock, which starting a thread takes too).
    auto renderer_channel = channel<Unit>();
    // The sender goes to the renderer's start. The receiving half is inserted into the loop near
    // the end, and each event it carries makes the loop call the_renderer.
    Sender<Unit> renderer_done = std::move(renderer_channel.first);
    std::optional<RendererOnTheWay::EndAwaited> renderer_set_up_ends;
    // Called exactly once on either path: here when a DRM device is present, otherwise just before
    // the loop runs. The end_awaited handle is held in renderer_set_up_ends until run returns.
    const auto start_the_renderer = [&renderer_done, &renderer_set_up_ends] {
        auto started = RendererOnTheWay::start(
            [](const DeviceFound& found) -> RendererOnTheWay::Made {
                // headless_renderer's failure is passed on as the Made failure, which take() later
                // reports.
                auto made = headless_renderer(found);
                if (!made) return fail(std::move(made).error());
                return std::unique_ptr<Renderer>(std::move(made).value());
            },
            std::move(renderer_done));
        renderer_set_up_ends.emplace(started->end_awaited());
        return started;
    };

    auto created_display = create_display();
    if (!created_display) return ends(created_display.error().message);
    wayland::Display display = std::move(created_display).value();
    SecurityContexts contexts(loop, display);

    auto seat = seat_settings(config.input.keyboard);
    if (!seat) return ends(seat.error());
    auto keys = config::shell_config::keys(config.input.keyboard);
    if (!keys) return ends(keys.error().message());
    // Made before the loop's state, which takes up the surfaces' fractional scales once it exists.
    VelmoraCompositor* loop_state = nullptr;
    // Serves the screen-copy globals once the cast service runs; until then nothing is copied.
    const auto screen_copy = std::make_shared<screencopy::ScreenCopy>();
    // These hooks check loop_state and inhibited_state, so a fractional scale or idle inhibitor
    // made before the state is built is not reported. Both pointers are set before loop.run, which
    // is where clients are first accepted and dispatched.
    auto first_globals = wayland::create_first_globals(
        display, seat.value(), contexts.handler(),
        [&loop_state](wl_resource* surface) {
            if (loop_state != nullptr) loop_state->a_fractional_scale_was_made(surface);
        },
        wayland::IdleInhibitHooks{.made =
                                      [&loop_state](wl_resource* surface) {
                                          if (loop_state != nullptr) loop_state->blanking->inhibitor_made(surface);
                                      },
                                  .destroyed =
                                      [&loop_state](wl_resource* surface) {
                                          if (loop_state != nullptr) loop_state->blanking->inhibitor_destroyed(surface);
                                      }},
        screen_copy);
    if (!first_globals) return ends(first_globals.error());

    // Read by the portals' zones and by the hub's model before being moved into the state.
    Screens screens = outputs::screens_at_startup(config);
    std::vector<LiveOutput> outputs = outputs::advertise_outputs(display, screens);

    // left holds what the previous run's launches file recorded: its display name and the commands
    // that were running (left.lost), both used further down. Without --launches it stays
    // default-constructed, so an automatic socket name is used and nothing is launched again.
    launches::Left left;
    if (args.launches) left = launches::left(args.launches->string());
    auto apps_bound = bind_the_apps_socket(left.wayland_display);
    if (!apps_bound) return fail(std::move(apps_bound).error());
    const WaylandSocket apps = std::move(apps_bound).value();
    // Shared by the spawners below. An empty handle means no record is kept, and spawn_client's
    // waiter then skips every write.
    LaunchesHandle launches;
    if (args.launches)
        launches = std::make_shared<SharedLaunches>(Launches::create(apps.name(), args.launches->string()));

    // Named after whatever name the apps' socket actually got. Failing to bind it ends start-up.
    auto chrome_bound = WaylandSocket::bind(chrome_display(apps.name()));
    if (!chrome_bound) return ends(chrome_bound.error().message());
    const WaylandSocket chrome = std::move(chrome_bound).value();

    log::info(startup_target, "velmora-compositor: apps connect here (WAYLAND_DISPLAY)",
              {log::Field::text("display", apps.name())});
    log::info(startup_target, "velmora-compositor: the chrome connects here (WAYLAND_DISPLAY)",
              {log::Field::text("display", chrome.name())});

    // ChromeHub gets the first half, and the loop listens on the second only once the state
    // exists, so handle_client_request always sees a built state.
    auto [client_requests, client_requests_to_loop] = channel<ClientRequest>();
    NotificationServer notifications(
        host::data_dirs(read_the_environment("XDG_DATA_HOME"), read_the_environment("XDG_DATA_DIRS"),
                  read_the_environment("HOME")),
        config.theme.icon_theme, launch_for_the_notifications(apps.name(), args.scope_clients, starting, launches));
    const auto state_dir = state_directory(read_the_environment);
    // The portals start programs the same way as other clients: scoped according to
    // --scope-clients, at the starting priority, recorded in launches, and without an activation
    // token.
    const auto start_for_the_portals = [display = apps.name(), scope = args.scope_clients, starting,
                                        launches](std::vector<std::string> command) {
        spawn_client(command, display, scope, starting, std::nullopt, launches);
    };
    auto cast_requests = CastRequests::make();
    Portals portals = Portals::serve(PortalStart{
        .theme = config.theme,
        .lockdown = config.lockdown,
        .apps_display = apps.name(),
        .own_wayland_display = read_the_environment("WAYLAND_DISPLAY"),
        .notifications = portals::portal_side_of(notifications),
        .start = start_for_the_portals,
        .cast_grants = state_dir ? std::optional(locate_the_cast_grants(*state_dir)) : std::nullopt,
        .environment = read_the_environment,
        .bus_address = std::nullopt,
        .casting = std::make_shared<const casting::Casting>(cast_requests.handle()),
    });
    // The input-capture zones stand before anything else reaches the portals.
    portals.displays(portals::zones_of(screens.advertised));

    // The hub is created with the portals already serving. It also returns the outbound receiver,
    // which is later handed to the chrome link.
    auto created = ChromeHub::create(std::move(client_requests), config.output.max_scale, apps.name(), starting, portals);
    const std::shared_ptr<ChromeHub> hub = std::move(created.first);
    OutboundReceiver outbound = std::move(created.second);
    // The lock's state reaches the hub before any page can ask it, already shut when the desk
    // was locked as the last compositor went.
    const auto kept_lock = std::optional(lock::kept_lock_beside(args.session));
    // lock_state is shared with the lock::Lock built later, so the hub and the lock read the same
    // value.
    const auto lock_state = std::make_shared<LockState>();
    if (kept_lock && kept_lock->read()) lock_state->set(DeskLock::Locked);
    hub->lock.fill(lock_state);
    hub->host.with([&](Model& model) {
        // Nothing is connected yet: what the model answers goes nowhere.
        model.keymap = seat->keymap;
        model.describe_displays(screens.described_displays());
        // keys was checked for an error above, so taking its value here cannot fail.
        model.shell_config.emplace(std::move(keys).value(), config::shell_config::options(config));
        model.extensions = config::shell_config::extension_lists(config.extensions);
        // Any theme mode other than dark maps to Light. The same value is used for the shell and
        // for windows.
        const auto theme = config.theme.mode == config::ThemeMode::dark ? protocol::Theme::Dark : protocol::Theme::Light;
        model.set_theme(theme);
        model.windows_theme = theme;
        model.set_appearance(portals::shell_appearance(config.theme));
        model.set_tray({});
        model.set_portal_requests({}, {});
    });

    Tray tray(host::data_dirs(read_the_environment("XDG_DATA_HOME"), read_the_environment("XDG_DATA_DIRS"),
                              read_the_environment("HOME")),
              config.theme.icon_theme, tell_the_chromes_the_tray(hub));
    // Each listener forwards to the hub's chromes, so they can only be attached once the hub
    // exists.
    notifications.listen(tell_the_chromes_the_notifications(hub));
    portals.listen(tell_the_chromes_the_dialogs(hub), whether_a_shell_agreed(hub), find_the_parent_window_app(hub));
    portals.hold_idle_through(hold_the_desktop_awake(hub));
    portals.listen_for_shortcuts(tell_the_chromes_the_shortcuts(hub));
    portals.show_wallpaper(tell_the_chromes_the_wallpaper(hub));

    hub->tray.fill(std::make_shared<Tray>(tray));
    hub->notifications.fill(std::make_shared<NotificationServer>(notifications));

    auto chrome_link = bind_chrome_socket(args.chrome_socket);
    if (!chrome_link) return ends(chrome_link.error().message());
    start_the_chrome_link(hub, std::move(outbound), std::move(chrome_link).value(), args.chrome_socket,
                          !args.expect_a_page);

    // Without a node (no DRM device, or EGL chose a software one) there is no dmabuf global, no
    // GPU offer for casts and no allocator, whatever else EGL answers: start-up goes on without
    // the renderer, and the frames that need it wait for it.
    std::unique_ptr<Renderer> renderer;
    std::optional<Gbm> shm_gbm;
    std::optional<std::uint64_t> main_device;
    // On a DRM device the renderer's thread starts now, and device() is asked for its answer
    // straight away.
    const bool on_a_drm_device = a_drm_device_is_there();
    std::unique_ptr<RendererOnTheWay> renderer_on_the_way;
    if (on_a_drm_device) {
        renderer_on_the_way = start_the_renderer();
        const std::optional<RendererDevice> device = renderer_on_the_way->device();
        // On a node the dmabuf global's formats, and so its version, are the renderer's answer.
        if (!device || device->node) {
            if (auto made = std::exchange(renderer_on_the_way, nullptr)->take(); !made) {
                log::warn(startup_target, "no EGL renderer: serving wl_shm clients only",
                          {log::Field::plain("err", made.error().message())});
            } else {
                renderer = std::move(made).value();
                // The shm allocator and the main device are set only when a renderer was made.
                // Otherwise both stay empty and no dmabuf global is made below.
                shm_gbm = shm_allocator(*renderer);
                main_device = device ? device->main_device : std::nullopt;
            }
        }
    }

    // The pointer bindings follow reloads once the state holds the configuration.
    const VelmoraCompositor* live_state = nullptr;
    // Until live_state is set, the desk sees the input settings of the start-up config. After that
    // it reads the config store's current settings.
    auto desk = std::make_unique<WindowsDesk>(hub, [&live_state, &config] {
        return live_state != nullptr ? live_state->config.config().input : config.input;
    });
    // Both references name the same desk under its two types and are taken before ownership moves
    // into Frames. They stay valid while Frames, and later the state, holds it.
    StandInDesk& stand_in_desk = *desk;
    WindowsDesk& windows_desk = *desk;
    auto frames = std::make_unique<Frames>(loop, std::move(desk));
    // Served only once Frames owns the desk, so the desk is given the Frames it lives inside.
    stand_in_desk.serve(*frames);
    frames->software_compositing = args.software_compositing;
    frames->renderer = std::move(renderer);
    frames->renderer_on_the_way = std::move(renderer_on_the_way);
    frames->shm_gbm = std::move(shm_gbm);
    if (args.engine_socket) {
        // The engine is optional. With --engine-socket a load failure ends start-up; without it
        // start-up only logs a warning.
        auto engine = EngineSession::load(args.engine_socket->string());
        if (!engine) return ends(engine.error().message());
        frames->engine.emplace(std::move(engine).value());
        thread_priority::raise_the_engine_thread();
    } else {
        log::warn(startup_target,
                  "no --engine-socket, so no client window will be shown: the engine is what puts one on the page and "
                  "the copy path that used to draw them here is gone. The chrome, input and the desktop all work as "
                  "before");
    }

    auto vendors = std::make_unique<pnp_ids::Vendors>(read_the_vendors());

    // --pam-confdir overrides the default folder. The same path is kept in the state.
    const std::filesystem::path pam_confdir = args.pam_confdir.value_or(the_default_pam_folder());
    auto verifier = pam::for_the_desk(std::string(config.lock.service()), pam_confdir);
    if (!verifier) return ends(verifier.error().message);

    // Clients' GPU buffers are taken only where the renderer sits on a render node it can
    // import them on; the feedback names that node's device to them.
    std::optional<wayland::Global> dmabuf_global;
    if (frames->renderer && frames->renderer->node()) {
        dmabuf_global.emplace(wayland::linux_dmabuf_global(
            display, wayland::dmabuf_settings(main_device, offered_dmabuf_formats(*frames->renderer))));
    }
    // Inhibitors reach the state once it exists; no client is served before then.
    VelmoraCompositor* inhibited_state = nullptr;
    std::vector<wayland::Global> last_globals =
        wayland::create_last_globals(display, [&inhibited_state](wl_resource* surface, bool inhibits) {
            if (inhibited_state != nullptr) inhibited_state->tell_whether_it_inhibits(surface, inhibits);
        });

    // screens, outputs, vendors and frames are moved in here, so from this point they are reached
    // only through state.
    VelmoraCompositor state{.loop = loop,
                            .display = display,
                            .config = config::ConfigStore(config),
                            .seat = &first_globals->seat,
                            .selections = &first_globals->selections,
                            .screens = std::make_unique<Screens>(std::move(screens)),
                            .outputs = std::move(outputs),
                            .vendors = std::move(vendors),
                            .hub = hub,
                            .apps_display = apps.name(),
                            .scope_clients = args.scope_clients,
                            .starting_priority = starting,
                            .launches = launches,
                            .pam_confdir = pam_confdir,
                            .frames = std::move(frames)};
    // The lock sends its verdicts into a channel, and hear_the_verdict acts on them on the loop's
    // thread once that channel is inserted below.
    auto [verdicts, verdicts_to_loop] = channel<lock::Verdict>();
    state.desk_lock = std::make_unique<lock::Lock>(
        std::move(verifier).value(),
        // A verdict for a loop that has ended has nobody to open the desk for.
        [verdicts = std::move(verdicts)](lock::Verdict verdict) { verdicts.send(std::move(verdict)); },
        lock::Effects{.release_pressed_keys = [&state] { state.release_pressed_keys(); },
                      .tell_whether_locked = [&state] { tell_the_chromes_whether_the_desk_is_locked(state); },
                      .tell_refused = [&hub](const lock::Refused& refused) { hub->unlock_refusals->send(refused.event()); }},
        lock::monotonic(), kept_lock, lock_state);
    // Blanking's effects reach back into the state and the hub. window_surfaces returns an empty
    // list until state.windows is set further down.
    state.blanking = std::make_unique<Blanking>(
        lock::monotonic(),
        BlankingEffects{.shut_the_desk = [&state](std::string_view why) { shut_the_desk(state, why); },
                        .tell_idle = [&hub](bool dark) { hub->tell(protocol::HostMessage::Idle{dark}); },
                        .warn = [&hub](std::optional<lock::Instant> blanks_at) { hub->idle_warnings->warn(blanks_at); },
                        .state_the_connectors = [&state] { state.state_the_connectors(); },
                        .window_surfaces = [&state] { return state.windows != nullptr ? state.windows->app_surfaces()
                                                                                      : std::vector<wl_resource*>{}; },
                        .connectors = [&state] { return state.screens->connectors.size(); }});
    // Blanking starts with the configured idle settings before the idle clock is armed. A clock
    // that cannot be armed ends start-up.
    state.blanking->start(config.idle);
    if (auto armed = arm_the_idle_clock(state); !armed) return ends(armed.error().message());
    // The result has three parts. served goes to the state, orders is kept as a registration until
    // run returns, and eis is handed later to the clipboards and the hub.
    auto eis_serving = inserted(eis::serve(loop, state));
    if (!eis_serving) return fail(std::move(eis_serving).error());
    state.eis_served = eis_serving->served;
    const Registration eis_orders = std::move(eis_serving->orders);
    state.sleep_inhibitor = std::make_unique<SleepInhibitor>(loop);

    // Each listening socket gets its own source. App connections are accepted with no security
    // context, while chrome connections go through accept_chrome_client.
    auto apps_source = ListeningSource::insert(loop, apps.fd(), apps.name(), [&display](int connection) {
        return accept_app_client(display, connection, std::nullopt);
    });
    if (!apps_source) return ends(apps_source.error().message());
    auto chrome_source = ListeningSource::insert(loop, chrome.fd(), chrome.name(), [&display](int connection) {
        return accept_chrome_client(display, connection);
    });
    if (!chrome_source) return ends(chrome_source.error().message());

    // Each readiness triggers one non-blocking dispatch of the display's own loop. Blanking then
    // reacts to what the requests changed, and replies are flushed at once.
    auto display_source =
        inserted(loop.insert_fd(wl_event_loop_get_fd(display.loop()), [&display, &state](Readiness) -> Handled {
            wl_event_loop_dispatch(display.loop(), 0);
            state.blanking->after_dispatch();
            wl_display_flush_clients(display.raw());
            return Unit{};
        }));
    if (!display_source) return fail(std::move(display_source).error());

    // From here the early hooks see the state. Each pointer is set before loop.run, where clients
    // are first served.
    live_state = &state;
    loop_state = &state;
    stand_in_desk.replug = [&state] { state.replug_the_engine_displays(); };
    stand_in_desk.vendors = state.vendors.get();
    stand_in_desk.state_the_connectors = [&state] { state.state_the_connectors(); };
    // The portals take emulated input and the clipboard together.
    auto clipboards_source = inserted(start_the_clipboards(state, stand_in_desk, portals, eis_serving->eis));
    if (!clipboards_source) return fail(std::move(clipboards_source).error());
    put_the_eis_into_the_hub(*state.hub, eis_serving->eis);
    // Clients' surfaces become windows from here on; the handler leaves the display first.
    Windows windows(state);
    // state.windows points at a local of run, so it is valid only until run returns.
    state.windows = &windows;
    windows.windows_changed = [&state](std::string_view why) { state.blanking->windows_changed(why); };
    seat_input::connect(state, windows);
    inhibited_state = &state;
    windows_desk.enter_presser = [&state](const std::string& app_id) { return state.press_enter_into(app_id); };
    // cast_requests was made before the portals so that they could hold its handle. It is consumed
    // here, once the state exists.
    auto casting = inserted(start_casting(state, std::move(cast_requests)));
    if (!casting) return fail(std::move(casting).error());
    // screen_copy was already handed to the first globals. From here its hooks answer through the
    // state.
    screen_copy->serve(screencopy::Hooks{
        .monitor_of = [&state](wl_resource* output) { return outputs::screen_behind(state.outputs, output); },
        .shot_size = [&state](const std::string& monitor,
                              const std::optional<BufferRect>& part) -> Result<screencopy::ShotSize, std::string> {
            // The screens the shot itself is laid over, so the size announced is the size sent.
            auto size = casting::shots::monitor_shot_size(state.frames->streams->screens, monitor, part);
            if (!size) return fail(std::move(size).error());
            return screencopy::ShotSize{size->first, size->second};
        },
        .casting = *state.casting});
    // frame, captured, capture_ended and engine_lost route the desk's events to the casting
    // functions. shown and forgotten keep state.frames->pictures->shown in step with which apps
    // are shown.
    stand_in_desk.casts = StandInDesk::CastHooks{
        .frame = [&state](const std::string& app_id,
                          const std::optional<BufferRect>& damage) { cast_the_window_frame(state, app_id, damage); },
        .shown = [&state](const std::string& app_id,
                          casting::Shown shown) { state.frames->pictures->shown.insert_or_assign(app_id, std::move(shown)); },
        .captured = [&state](event::Captured captured) { cast_captured(state, std::move(captured)); },
        .capture_ended = [&state](std::uint32_t capture) { cast_capture_ended(state, capture); },
        .engine_lost = [&state] { casts_lose_the_engine(state); },
        .forgotten = [&state](const std::string& app_id) { state.frames->pictures->shown.erase(app_id); }};
    // The engine's descriptor is polled only when an engine was loaded. Without one, frames has no
    // engine watch.
    if (state.frames->engine) {
        auto watched = poll_the_engine(*state.frames, state.frames->engine->fd());
        if (!watched) return ends(watched.error());
        state.frames->engine_watch.emplace(std::move(watched).value());
    }
    start_the_latency_run(*state.frames);

    // Without HOME nothing is indexed and file_index is left as it is. Start-up goes on.
    if (const auto home = read_the_environment("HOME")) {
        state.file_index = index_the_home(*home, config.files.omit, tell_the_chromes_the_files(hub));
    } else {
        log::error(startup_target, "no HOME in the environment, so there is no home to index");
    }

    // These channel sources are inserted only now, so each handler finds the state complete.
    auto requests_source = inserted(client_requests::listen(
        loop, std::move(client_requests_to_loop),
        [&state](ClientRequest request) { handle_client_request(state, std::move(request)); }));
    if (!requests_source) return fail(std::move(requests_source).error());
    // Only Verdict items are acted on. Any other event on this channel is ignored.
    auto verdicts_source = inserted(loop.insert_channel<lock::Verdict>(
        std::move(verdicts_to_loop), [&state](ChannelEvent<lock::Verdict> event) -> Handled {
            if (auto* verdict = std::get_if<lock::Verdict>(&event)) hear_the_verdict(state, std::move(*verdict));
            return Unit{};
        }));
    if (!verdicts_source) return fail(std::move(verdicts_source).error());
    // Any event on the renderer channel makes the loop call the_renderer, since the handler never
    // looks at the event's contents.
    auto renderer_source = inserted(loop.insert_channel<Unit>(
        std::move(renderer_channel.second), [&state](ChannelEvent<Unit>) -> Handled {
            the_renderer(*state.frames);
            return Unit{};
        }));
    if (!renderer_source) return fail(std::move(renderer_source).error());

    // logind's sleep and lock, heard before the configuration is watched.
    auto [logind_to_loop, logind_messages] = channel<logind::Logind>();
    auto logind_source = inserted(loop.insert_channel<logind::Logind>(
        std::move(logind_messages), [&state](ChannelEvent<logind::Logind> event) -> Handled {
            if (auto* message = std::get_if<logind::Logind>(&event))
                heard_from_logind(std::move(*message), *state.desk_lock, *state.sleep_inhibitor);
            return Unit{};
        }));
    if (!logind_source) return fail(std::move(logind_source).error());
    // The sender forwards each message to the loop, where heard_from_logind acts on it with the
    // desk lock and the sleep inhibitor.
    logind::listen([to_loop = std::move(logind_to_loop)](logind::Logind message) { to_loop.send(std::move(message)); });

    std::optional<Registration> reloads;
    // The watch yields Reload values by loading the file again. A detached thread forwards them
    // into a channel, and adopt_a_reloaded_config applies them on the loop. A watch that cannot
    // start only logs a warning.
    if (args.config) {
        auto watching = watch<Reload>(args.config->string(), [](const std::string& path) -> Reload {
            return config::Config::load(path);
        });
        if (!watching) {
            log::warn(startup_target, "not watching the config; its displays are fixed for this run",
                      {log::Field::plain("err", watching.error().message())});
        } else {
            auto [to_loop, from_watch] = channel<Reload>();
            auto forwarding = Thread::spawn_detached(
                "<unnamed>", [watch = std::move(watching).value(), to_loop = std::move(to_loop)]() mutable {
                    forward_the_reloads<Reload>(std::move(watch), std::move(to_loop));
                });
            if (!forwarding) invariant_broken("failed to spawn thread");
            auto inserted_reloads = inserted(loop.insert_channel<Reload>(
                std::move(from_watch),
                [&state](ChannelEvent<Reload> item) { return adopt_a_reloaded_config(state, std::move(item)); }));
            if (!inserted_reloads) return fail(std::move(inserted_reloads).error());
            // The registration is held in run's frame until run returns, so reloads keep arriving
            // while the loop runs.
            reloads.emplace(std::move(inserted_reloads).value());
        }
    } else {
        log::debug(startup_target, "no config file, so the desktop is fixed for this run");
    }

    // Published only after both sockets are bound and every source is inserted, so a reader of the
    // session file finds sockets that already exist.
    const launch::Session session{.protocol = 1,
                                  .chrome_socket = args.chrome_socket.string(),
                                  .wayland_display = apps.name(),
                                  .chrome_wayland_display = chrome.name()};
    if (auto published = launch::publish(session, args.session.string()); !published)
        return ends(published.error().message());

    // Start-up commands are the configuration's to start again, never a crash's.
    for (const auto& command : state.config.config().startup.commands)
        spawn_client(command, apps.name(), args.scope_clients, starting, std::nullopt, nullptr);
    // Commands the previous run recorded as running are started again with launches, so they are
    // recorded anew. Start-up commands pass nullptr and are never recorded.
    launch_again(left.lost, apps.name(), args.scope_clients, starting, launches);

    // Started before the loop's thread is raised, so that it does not share the raise.
    if (!on_a_drm_device) state.frames->renderer_on_the_way = start_the_renderer();
    // Raises the calling thread, the one that runs the loop, and logs it under the name "wayland".
    thread_priority::raise_and_say(::gettid(), "wayland");

    // The hook runs after dispatching. loop.run returns only when the loop ends, and an error it
    // returns ends run with a StartupError.
    auto ran = loop.run([&display, &state] {
        // What clients copied in this dispatch is asked for before the flush sends the asks.
        state.clipboards->after_dispatch();
        wl_display_flush_clients(display.raw());
    });
    if (!ran) return ends(ran.error().message());
    return Unit{};
}

}  // namespace velmora::compositor
