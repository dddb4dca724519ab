// The portal service on a private bus, called directly as the front end calls it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "portals/order_tap.hpp"
#include "portals/portal_bus.hpp"
#include "portals/started_remote.hpp"
#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/inhibit.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/compositor/portals/input_capture_sessions.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/compositor/portals/request.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
namespace pn = host::portal_notifications;
using namespace std::string_literals;

// The interface that most inhibition tests below call, either through the fixture's call() or from
// a connection of their own.
constexpr const char* inhibit = "org.freedesktop.impl.portal.Inhibit";

// Returns what the Inhibit dialog at index `at` of a published list holds. shown.at throws
// std::out_of_range past the list's end, and std::get throws std::bad_variant_access when that
// dialog is of another kind, so a test given the wrong list fails loudly.
std::vector<protocol::Inhibited> what_is_held(const std::vector<protocol::PortalRequest>& shown, std::size_t at = 0) {
    const auto& kind = static_cast<const protocol::portal_kind::Alternatives&>(shown.at(at).kind);
    return std::get<protocol::PortalKind::Inhibit>(kind).body.what;
}

TEST(PortalService, SettingsAnswerAndSignalWhatANoticeChanged) {
    // The service starts from this theme, so Appearance::from(theme), told below, is the unchanged
    // appearance that must say nothing.
    config::ThemeConfig theme;
    theme.cursor_theme = config::CursorThemeName(std::string("Adwaita"));
    PortalService service({.theme = theme});
    // For this theme, Read of the freedesktop color-scheme answers uint32 1, with the mode left at
    // its default.
    const auto scheme = service.call("org.freedesktop.impl.portal.Settings", "Read",
                                     dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme")));
    ASSERT_TRUE(scheme.ok()) << scheme.error().text();
    EXPECT_EQ(std::get<0>(*scheme->read<Variant>()), Variant(std::uint32_t{1}));
    // ReadOne of a key the desktop has no value for fails with UnknownProperty, and its text names
    // the namespace and the key, rather than answering an empty variant.
    const auto unset = service.call("org.freedesktop.impl.portal.Settings", "ReadOne",
                                    dbus::pack(std::string("org.gnome.desktop.interface"), std::string("icon-theme")));
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), (dbus::Error{"org.freedesktop.DBus.Error.UnknownProperty",
                                          "org.gnome.desktop.interface icon-theme is not a setting this desktop has"}));

    // The subscription is made after the reads and before the first tell, so it catches every
    // SettingChanged of the tells and nothing from start-up.
    Heard changed(service.client, rule("org.freedesktop.impl.portal.Settings", "SettingChanged"));
    // An unchanged appearance says nothing; the switch to light says the two schemes in order.
    service.portals->tell(told::Appearance{portals::settings::Appearance::from(theme)});
    // Switching to light sends two signals in this order: the freedesktop color-scheme as uint32
    // 2, then the GNOME interface color-scheme as the string prefer-light.
    service.portals->tell(told::Scheme{config::ThemeMode::light});
    // Waiting for two before the next tell keeps the icon-theme signal third. Had the unchanged
    // appearance said anything, the count would be one ahead and the body checks below would fail.
    ASSERT_TRUE(changed.count_reaches(2));
    // Only the icon theme now differs from the start, so this appearance sends a single key.
    theme.icon_theme = "Papirus";
    service.portals->tell(told::Appearance{portals::settings::Appearance::from(theme)});
    ASSERT_TRUE(changed.count_reaches(3));
    const auto said = changed.messages();
    // Exactly three when read, which shows the first, unchanged appearance added nothing.
    ASSERT_EQ(said.size(), 3u);
    const auto body = [&](std::size_t i) { return *said[i].read<std::string, std::string, Variant>(); };
    EXPECT_EQ(body(0), std::tuple("org.freedesktop.appearance"s, "color-scheme"s, Variant(std::uint32_t{2})));
    EXPECT_EQ(body(1), std::tuple("org.gnome.desktop.interface"s, "color-scheme"s, Variant("prefer-light")));
    EXPECT_EQ(body(2), std::tuple("org.gnome.desktop.interface"s, "icon-theme"s, Variant("Papirus")));
}

TEST(PortalService, LockdownFlagsReadAndAReloadSaysAllSeven) {
    PortalService service({.lockdown = {.disable_camera = true}});
    // Gets one Lockdown property through org.freedesktop.DBus.Properties and answers its variant,
    // or nullopt when the Get call fails.
    const auto get = [&](const char* name) {
        auto got = service.call("org.freedesktop.DBus.Properties", "Get",
                                dbus::pack(std::string("org.freedesktop.impl.portal.Lockdown"), std::string(name)));
        return got ? std::optional(std::get<0>(*got->read<Variant>())) : std::nullopt;
    };
    EXPECT_EQ(get("disable-camera"), Variant(true));
    EXPECT_EQ(get("disable-microphone"), Variant(false));
    // The Lockdown interface has no version property here, so Get fails and the helper yields
    // nullopt.
    EXPECT_EQ(get("version"), std::nullopt);

    Heard changed(service.client, rule("org.freedesktop.DBus.Properties", "PropertiesChanged"));
    // Only disable-microphone changes from the start. Even so, the single PropertiesChanged
    // carries all seven flags with their current values and an empty invalidated list.
    service.portals->tell(told::Lockdown{{.disable_camera = true, .disable_microphone = true}});
    ASSERT_TRUE(changed.count_reaches(1));
    auto [name, properties, invalidated] =
        *changed.messages()[0].read<std::string, VariantMap, std::vector<std::string>>();
    EXPECT_EQ(name, "org.freedesktop.impl.portal.Lockdown");
    EXPECT_EQ(properties.size(), 7u);
    EXPECT_EQ(properties.at("disable-microphone"), Variant(true));
    EXPECT_EQ(properties.at("disable-printing"), Variant(false));
    EXPECT_TRUE(invalidated.empty());
    // The stored value follows the reload, so a later Get agrees with the signal.
    EXPECT_EQ(get("disable-microphone"), Variant(true));
}

// The body of an Inhibit call: the request handle, the fixed app id org.example.Player, an empty
// window, the flags and the options. In the tests below, 7 holds Logout, UserSwitch and Suspend, 6
// holds the same without Logout, and 8 alone holds only idle, which shows no dialog.
dbus::Body inhibition(const std::string& handle, std::uint32_t flags, VariantMap options = {}) {
    return dbus::pack(ObjectPath{handle}, std::string("org.example.Player"), std::string(""), flags, options);
}

TEST(PortalService, InhibitionsAreShownHeldAndGivenBack) {
    // Two inhibitions from one application are shown as two dialogs, each with its own list of
    // what it holds.
    PortalService service;
    ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/1", 7, {{"reason", Variant("playing")}})).ok());
    // This reason is an int32, not a string, and the call still succeeds; only the first dialog's
    // reason is checked.
    ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/2", 6, {{"reason", Variant(std::int32_t{3})}})).ok());
    auto shown = service.shown();
    ASSERT_EQ(shown.size(), 2u);
    using I = protocol::Inhibited;
    // 7 gives Logout, UserSwitch and Suspend in that order; 6 gives the same list without Logout.
    EXPECT_EQ(what_is_held(shown, 0), (std::vector<I>{I::Logout, I::UserSwitch, I::Suspend}));
    EXPECT_EQ(std::get<protocol::PortalKind::Inhibit>(static_cast<const protocol::portal_kind::Alternatives&>(shown[0].kind))
                  .body.reason,
              "playing");
    EXPECT_EQ(what_is_held(shown, 1), (std::vector<I>{I::UserSwitch, I::Suspend}));
    EXPECT_EQ(shown[0].app_id, "org.example.Player");

    // Not even a cancel ends an inhibition; its application's Close does, once.
    EXPECT_EQ(service.portals->answer(shown[0].id, protocol::PortalAnswer::Canceled{}), Portals::Refusal::DoesNotFit);
    EXPECT_EQ(service.shown().size(), 2u);
    // Close goes to the request object at the handle the caller gave. The list shrinks at once,
    // since the next read does not wait.
    ASSERT_TRUE(service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/1").ok());
    EXPECT_EQ(service.shown().size(), 1u);
    // The first Close took that request object off the bus, so this one reaches no object at all.
    const auto again = service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/1");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().name, "org.freedesktop.DBus.Error.UnknownObject");
}

TEST(PortalService, InhibitionsPastACallersShareAreRefusedUntilOneCloses) {
    // Every call here comes from the fixture's one client connection, so all of them count against
    // a single caller's share.
    PortalService service;
    for (std::size_t i = 0; i < portals::caller_inhibitions_limit; ++i)
        ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/" + std::to_string(i), 4)).ok());
    // One past the share is refused with LimitsExceeded and adds no dialog, as the count check
    // that follows shows.
    const auto past = service.call(inhibit, "Inhibit", inhibition("/r/past", 4));
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().name, "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(service.shown().size(), portals::caller_inhibitions_limit);
    // Closing one frees a place, so the same caller's next Inhibit is taken again.
    ASSERT_TRUE(service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/0").ok());
    EXPECT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/again", 4)).ok());
}

// A caller that leaves the bus cannot Close: its inhibitions go with it, and nobody else's.
TEST(PortalService, InhibitionsOfACallerThatLeavesTheBusAreGivenBack) {
    PortalService service;
    // /r/stays belongs to the fixture's client, which stays connected for the whole test.
    ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/stays", 4)).ok());
    {
        // Scoped: the end of this block destroys `leaving`, and that is how this caller leaves the
        // bus.
        dbus::Connection leaving = service.bus.connect();
        const auto ask = [&](const std::string& interface, const std::string& member, dbus::Body body,
                             const std::string& path = portals::portal_path) {
            // Sent from `leaving`, so these requests belong to its unique name and not to the
            // client's.
            return leaving.call({portals::portal_name, path, interface, member, std::move(body)});
        };
        // Of the three from `leaving`, the Suspend one is shown. The idle one holds the desktop
        // awake with no dialog. The third is closed by its own caller before it leaves.
        ASSERT_TRUE(ask(inhibit, "Inhibit", inhibition("/r/suspend", 4)).ok());
        ASSERT_TRUE(ask(inhibit, "Inhibit", inhibition("/r/idle", 8)).ok());
        ASSERT_TRUE(ask(inhibit, "Inhibit", inhibition("/r/closed", 1)).ok());
        ASSERT_TRUE(ask("org.freedesktop.impl.portal.Request", "Close", {}, "/r/closed").ok());
        // Two dialogs are shown, /r/stays and /r/suspend; /r/closed is gone and /r/idle never
        // shows.
        ASSERT_EQ(service.shown().size(), 2u);
        // A single true, because only one idle holder exists.
        ASSERT_EQ(service.idle(), (std::vector<bool>{true}));
    }
    // The service learns of the departure from the bus asynchronously, hence eventually. Idle
    // hears false once its only holder has gone.
    EXPECT_TRUE(eventually([&] { return service.idle() == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // The departed caller's request object went with its inhibition.
    const auto gone = service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/suspend");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().name, "org.freedesktop.DBus.Error.UnknownObject");
    // The staying caller's inhibition survived and still closes normally.
    EXPECT_TRUE(service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/stays").ok());
    EXPECT_TRUE(service.shown().empty());
}

TEST(PortalService, IdleHoldsAreToldOnTheFirstAndAfterTheLast) {
    PortalService service;
    // The first idle holder makes idle hear true; later holders add nothing to that list.
    ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/1", 8)).ok());
    // 8 | 64 still counts as an idle hold.
    ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/2", 8 | 64)).ok());
    // A second inhibition at a handle that already has its request could never be closed:
    // it must not hold the desktop awake.
    ASSERT_TRUE(service.call(inhibit, "Inhibit", inhibition("/r/2", 8)).ok());
    EXPECT_TRUE(service.shown().empty()) << "idle alone shows the shell nothing";
    EXPECT_EQ(service.idle(), (std::vector<bool>{true}));
    // Closing one of two holders leaves the desktop held, so idle hears nothing new.
    ASSERT_TRUE(service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/1").ok());
    EXPECT_EQ(service.idle(), (std::vector<bool>{true}));
    // Only after the last holder does idle hear false. Had the duplicate at /r/2 counted, this
    // Close would leave one hold and no false would come.
    ASSERT_TRUE(service.call("org.freedesktop.impl.portal.Request", "Close", {}, "/r/2").ok());
    EXPECT_EQ(service.idle(), (std::vector<bool>{true, false}));
}

TEST(PortalService, MonitorsHearTheScreensaverUntilTheirSessionCloses) {
    PortalService service;
    Heard states(service.client, rule(inhibit, "StateChanged"));
    // CreateMonitor(handle, session, app id, window) answers response 0. Both calls reuse request
    // handle /r/m, each with a different session.
    const auto monitor = [&](const std::string& session) {
        auto made = service.call(inhibit, "CreateMonitor",
                                 dbus::pack(ObjectPath{"/r/m"}, ObjectPath{session}, std::string("a"), std::string("")));
        ASSERT_TRUE(made.ok()) << made.error().text();
        EXPECT_EQ(std::get<0>(*made->read<std::uint32_t>()), 0u);
    };
    monitor("/s/1");
    monitor("/s/2");
    // One StateChanged goes to each monitored session: two signals, for /s/1 and then /s/2.
    service.portals->tell(told::Screensaver{true});
    service.portals->tell(told::Screensaver{true});  // no change: nothing said
    // If the repeated true had said anything, the total checked below would pass three.
    ASSERT_TRUE(states.count_reaches(2));
    // Closing /s/1's session ends its monitor, so the false reaches /s/2 only, making three
    // signals in all.
    ASSERT_TRUE(service.call("org.freedesktop.impl.portal.Session", "Close", {}, "/s/1").ok());
    service.portals->tell(told::Screensaver{false});
    ASSERT_TRUE(states.count_reaches(3));
    const auto said = states.messages();
    ASSERT_EQ(said.size(), 3u);
    const auto state = [&](std::size_t i) { return *said[i].read<ObjectPath, VariantMap>(); };
    EXPECT_EQ(std::get<0>(state(0)).value, "/s/1");
    EXPECT_EQ(std::get<0>(state(1)).value, "/s/2");
    // The state map carries both keys. session-state is only compared as the value 1 it has here.
    EXPECT_EQ(std::get<1>(state(0)), (VariantMap{{"screensaver-active", Variant(true)},
                                                 {"session-state", Variant(std::uint32_t{1})}}));
    EXPECT_EQ(std::get<0>(state(2)).value, "/s/2");
    EXPECT_EQ(std::get<1>(state(2)).at("screensaver-active"), Variant(false));
}

TEST(PortalService, BackgroundReportsAppsAndKeepsAutostartEntries) {
    PortalService service;
    constexpr const char* background = "org.freedesktop.impl.portal.Background";
    Heard changed(service.client, rule(background, "RunningApplicationsChanged"));
    // The running apps are set directly in the backend's store under its with() lock. AppsChanged
    // then makes the backend announce them.
    service.portals->backends().running_apps->with([](RunningApps& apps) {
        apps.apps = {{"org.example.Editor", 2}, {"org.example.Player", 1}};
    });
    service.portals->tell(told::AppsChanged{});
    ASSERT_TRUE(changed.count_reaches(1));
    // GetAppState answers each app id with its state as uint32, here 2 and 1 as set above.
    const auto states = service.call(background, "GetAppState", {});
    ASSERT_TRUE(states.ok());
    EXPECT_EQ(std::get<0>(*states->read<VariantMap>()),
              (VariantMap{{"org.example.Editor", Variant(std::uint32_t{2})}, {"org.example.Player", Variant(std::uint32_t{1})}}));

    // EnableAutostart(app id, enable, command line, flags) answers a bool: true when enabled, and
    // false both for the refused id and for disabling below. The helper gives nullopt when the
    // call fails.
    const auto autostart = [&](const std::string& id, bool enable) {
        auto set = service.call(background, "EnableAutostart",
                                dbus::pack(id, enable, std::vector<std::string>{"player", "--quiet mode"}, std::uint32_t{1}));
        return set ? std::optional(std::get<0>(*set->read<bool>())) : std::nullopt;
    };
    EXPECT_EQ(autostart("org.example.Player", true), true);
    // The entry lands under XDG_CONFIG_HOME, which the fixture pointed at home/config.
    const std::string entry = contents(service.home.at("config/autostart/org.example.Player.desktop"));
    // An argument containing a space is quoted in Exec, so it stays one argument.
    EXPECT_NE(entry.find("Exec=player \"--quiet mode\""), std::string::npos) << entry;
    // Flags 1 were given, and the entry carries DBusActivatable=true.
    EXPECT_NE(entry.find("DBusActivatable=true"), std::string::npos) << entry;
    // An id that climbs out with .. answers false.
    EXPECT_EQ(autostart("../escape", true), false);
    // Disabling answers false and removes the file written above.
    EXPECT_EQ(autostart("org.example.Player", false), false);
    EXPECT_FALSE(std::filesystem::exists(service.home.at("config/autostart/org.example.Player.desktop")));

    // No notification server listens here: the application may run on all the same.
    const auto notified = service.call(background, "NotifyBackground",
                                       dbus::pack(ObjectPath{"/r/b"}, std::string("org.example.Player"), std::string("")));
    ASSERT_TRUE(notified.ok());
    const auto [response, results] = *notified->read<std::uint32_t, VariantMap>();
    EXPECT_EQ(response, 0u);
    EXPECT_EQ(results, (VariantMap{{"result", Variant(std::uint32_t{2})}}));
}

// The notification store's portal side, as far as this portal reaches it.
class RecordingStore : public portals::PortalNotificationStore {
public:
    // Records each notification under "app/id" and always reports it accepted.
    bool add_from_portal(std::string app_id, std::string id, pn::PortalNotification notification) override {
        std::lock_guard hold(lock);
        added.emplace_back(app_id + "/" + id, std::move(notification));
        return true;
    }
    // Removals are recorded as "app/id" too, so they compare directly with the keys of `added`.
    void remove_from_portal(const std::string& app_id, const std::string& id) override {
        std::lock_guard hold(lock);
        removed.push_back(app_id + "/" + id);
    }
    // Keeps the hook the portal installs; the test later calls it to act as the store invoking an
    // action.
    void portal_listener(std::function<void(pn::Invoked, std::string)> hook) override {
        std::lock_guard hold(lock);
        listener = std::move(hook);
    }
    // The portal thread calls these overrides while the test reads the fields, so every access
    // goes under this lock.
    std::mutex lock;
    std::vector<std::pair<std::string, pn::PortalNotification>> added;
    std::vector<std::string> removed;
    std::function<void(pn::Invoked, std::string)> listener;
};

TEST(PortalService, NotificationsReachTheStoreAndTheirActionsComeBack) {
    auto store = std::make_shared<RecordingStore>();
    PortalService service({.notifications = store});
    constexpr const char* notification = "org.freedesktop.impl.portal.Notification";
    // Answers only whether AddNotification succeeded; the app id is always org.example.Mail.
    const auto add = [&](const std::string& id, VariantMap dictionary) {
        return service.call(notification, "AddNotification", dbus::pack(std::string("org.example.Mail"), id, dictionary)).ok();
    };
    // purpose is not a field of PortalButton; label, action and target are what the stored button
    // is compared on.
    const Variant button_a = Variant::of(VariantMap{{"label", Variant("Open")}, {"action", Variant("open")},
                                                    {"target", Variant("x")}, {"purpose", Variant("ignored")}});
    // A button with no action is left out, so the first notification's three buttons become two.
    const Variant no_action = Variant::of(VariantMap{{"label", Variant("Broken")}});
    const Variant button_b = Variant::of(VariantMap{{"label", Variant("Later")}, {"action", Variant("snooze")}});
    // The icon's four bytes are written into a memfd. The descriptor is handed over with
    // UnixFd::adopt below and the test never closes it.
    const int memfd = ::memfd_create("icon", MFD_CLOEXEC);
    ASSERT_EQ(::write(memfd, "\x89PNG", 4), 4);
    int pipe_fds[2];
    // A pipe for the second icon; only its read end is sent.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // An icon is the struct (kind, boxed value), here always of kind file-descriptor.
    const auto icon = [](const char* kind, Variant value) {
        return Variant::structure({Variant(kind), Variant::boxed(std::move(value))});
    };
    // An empty default-action is kept as an action with an empty name and no target.
    ASSERT_TRUE(add("1", {{"title", Variant("New mail")},
                          {"priority", Variant("urgent")},
                          {"default-action", Variant("")},
                          {"buttons", Variant::array("a{sv}", {button_a, no_action, button_b})},
                          {"display-hint", Variant::of(std::vector<std::string>{"transient", "persistent"})},
                          {"icon", icon("file-descriptor", Variant(dbus::UnixFd::adopt(memfd)))}}));
    // A pipe's writer may never close it: such an icon is not read at all.
    ASSERT_TRUE(add("2", {{"title", Variant(std::int32_t{5})},
                          {"priority", Variant("HIGH")},
                          {"buttons", Variant::array("v", {Variant::boxed(button_b), Variant::boxed(Variant("stray"))})},
                          {"icon", icon("file-descriptor", Variant(dbus::UnixFd::adopt(pipe_fds[0])))}}));
    ::close(pipe_fds[1]);
    // Removes "1" after both adds; the store sees it as org.example.Mail/1.
    ASSERT_TRUE(service.call(notification, "RemoveNotification", dbus::pack(std::string("org.example.Mail"), std::string("1"))).ok());
    {
        // Read under the store's lock, since the portal thread writes these fields.
        std::lock_guard hold(store->lock);
        ASSERT_EQ(store->added.size(), 2u);
        const pn::PortalNotification& first = store->added[0].second;
        EXPECT_EQ(store->added[0].first, "org.example.Mail/1");
        EXPECT_EQ(first.title, "New mail");
        // The string urgent maps to Urgent. The second notification's HIGH is not recognised and
        // falls back to Normal.
        EXPECT_EQ(first.priority, pn::Priority::Urgent);
        EXPECT_EQ(first.default_action, (pn::Action{"", std::nullopt}));
        ASSERT_EQ(first.buttons.size(), 2u);
        EXPECT_EQ(first.buttons[0], (pn::PortalButton{"Open", "open", Variant("x")}));
        EXPECT_EQ(first.buttons[1].action, "snooze");
        EXPECT_EQ(first.display_hints, (std::vector<std::string>{"transient", "persistent"}));
        // The four memfd bytes come back as the icon's bytes.
        EXPECT_EQ(first.icon, (std::optional<pn::Icon>(pn::IconBytes{{0x89, 'P', 'N', 'G'}})));
        const pn::PortalNotification& second = store->added[1].second;
        // A title of the wrong type becomes empty instead of refusing the whole notification.
        EXPECT_EQ(second.title, "");
        EXPECT_EQ(second.priority, pn::Priority::Normal);
        EXPECT_TRUE(second.buttons.empty()) << "one stray element spoils the list";
        // The pipe icon is not read, so the second notification has no icon.
        EXPECT_EQ(second.icon, std::nullopt);
        EXPECT_EQ(store->removed, (std::vector<std::string>{"org.example.Mail/1"}));
        // The portal installed its hook before these calls returned, so the test can use it below.
        ASSERT_TRUE(store->listener);
    }

    // Subscribed before the hook is called, so both ActionInvoked signals are caught.
    Heard invoked(service.client, rule(notification, "ActionInvoked"));
    // First an action with a target, then the default action with none, each with its own
    // activation token.
    store->listener(pn::Invoked{"org.example.Mail", "1", "open", Variant("x")}, "token-1");
    store->listener(pn::Invoked{"org.example.Mail", "1", "", std::nullopt}, "token-2");
    ASSERT_TRUE(invoked.count_reaches(2));
    const auto said = invoked.messages();
    const auto [app, id, action, parameter] = *said[0].read<std::string, std::string, std::string, std::vector<Variant>>();
    EXPECT_EQ(app, "org.example.Mail");
    EXPECT_EQ(action, "open");
    // The parameter list holds the target, if there is one, followed by a map with the activation
    // token. With no target, as in the second signal, it has that one map alone.
    EXPECT_EQ(parameter, (std::vector<Variant>{Variant("x"), Variant::of(VariantMap{{"activation-token", Variant("token-1")}})}));
    EXPECT_EQ(std::get<3>(*said[1].read<std::string, std::string, std::string, std::vector<Variant>>()),
              (std::vector<Variant>{Variant::of(VariantMap{{"activation-token", Variant("token-2")}})}));
}

TEST(PortalService, ADialogEndsByItsAnswerOrItsApplicationsClose) {
    PortalService service;
    // A caller connection of the test's own, wrapped so that portals::ask can serve its Request
    // objects on it.
    auto own = std::make_shared<portals::PortalBus>(service.bus.connect());
    // The unique name of `own`; Close is sent there because the Request object lives on that
    // connection.
    const std::string own_name = own->with([](dbus::Connection& c) { return c.unique_name(); }).value();
    const auto queue = service.portals->backends().queue;
    // portals::ask blocks until its dialog ends, so each one runs on its own thread and its future
    // yields the answer.
    const auto asking = [&](const std::string& handle) {
        return std::async(std::launch::async, [&, handle] {
            return portals::ask(*own, queue, handle, "org.example.App", "", protocol::PortalKind::Access{});
        });
    };
    auto first = asking("/r/d1");
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    auto second = asking("/r/d2");
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 2; }));
    const auto shown = service.shown();
    // Dialog ids rise by one for each new dialog.
    EXPECT_EQ(shown[1].id, shown[0].id + 1);

    // A misfit answer leaves the dialog; the application's Close ends it refused.
    EXPECT_EQ(queue->answer(shown[0].id, protocol::PortalAnswer::AppChooser{"x"}), portals::Refusal::DoesNotFit);
    // Close reaches the Request object on `own` and ends the first ask as Refused.
    ASSERT_TRUE(service.client.call({own_name, "/r/d1", "org.freedesktop.impl.portal.Request", "Close", {}}).ok());
    EXPECT_EQ(first.get(), protocol::PortalAnswer(protocol::PortalAnswer::Refused{}));
    // That dialog has ended, so answering it now finds no such request.
    EXPECT_EQ(queue->answer(shown[0].id, protocol::PortalAnswer::Access{}), portals::Refusal::NoSuchRequest);

    // A fitting answer returns nullopt and ends the second ask with that same answer.
    EXPECT_EQ(queue->answer(shown[1].id, protocol::PortalAnswer::Access{}), std::nullopt);
    EXPECT_EQ(second.get(), protocol::PortalAnswer(protocol::PortalAnswer::Access{}));
    EXPECT_TRUE(service.shown().empty());
    // Once answered, the Request object at /r/d2 is off the bus.
    const auto gone = service.client.call({own_name, "/r/d2", "org.freedesktop.impl.portal.Request", "Close", {}});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().name, "org.freedesktop.DBus.Error.UnknownObject");
    own->close();
}

// Two callers of their own that name the same request handle each have their dialog: the one
// that leaves the bus takes its own along, and the other's stays until it is answered.
TEST(PortalService, ACallerThatLeavesTakesOnlyItsOwnDialogThoughAnotherNamedTheSameHandle) {
    PortalService service;
    // Builds an AccessDialog call that is the same every time except for its request handle.
    const auto access_at = [](const std::string& handle) {
        return dbus::MethodCall{portals::portal_name, portals::portal_path, "org.freedesktop.impl.portal.Access",
                                "AccessDialog",
                                dbus::pack(ObjectPath{handle}, "org.example.App"s, ""s, "May it?"s, ""s, ""s, VariantMap{})};
    };
    dbus::Connection staying = service.bus.connect();
    std::optional<dbus::Connection> leaving(service.bus.connect());
    // The promise is shared into the callback so that it outlives this scope for as long as the
    // call is pending.
    auto stayed = std::make_shared<std::promise<Result<dbus::Message, dbus::Error>>>();
    auto answered = stayed->get_future();
    staying.call_async(access_at("/r/same"), [stayed](Result<dbus::Message, dbus::Error> reply) { stayed->set_value(std::move(reply)); });
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // The staying caller's dialog id, used to tell it apart after the other dialog goes.
    const std::uint32_t kept = service.shown()[0].id;
    // Same handle from another caller makes a second dialog, not a clash; its reply is dropped.
    leaving->call_async(access_at("/r/same"), [](Result<dbus::Message, dbus::Error>) {});
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 2; }));

    // Resetting the optional destroys the connection, so the service sees `leaving` go.
    leaving.reset();
    // Only the leaving caller's dialog goes; the one left is the first by id.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(service.shown()[0].id, kept);
    // The answer is accepted, and the staying caller's reply carries response 0.
    EXPECT_EQ(service.portals->answer(kept, protocol::PortalAnswer::Access{}), std::nullopt);
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto reply = answered.get();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(std::get<0>(*reply->read<std::uint32_t, VariantMap>()), 0u);
}

// The request object at a handle is closed by the caller that opened it; another caller naming
// the same handle is refused, and the dialog stays.
TEST(PortalService, OnlyItsOwnCallerClosesARequest) {
    PortalService service;
    dbus::Connection opener = service.bus.connect();
    dbus::Connection other = service.bus.connect();
    auto replied = std::make_shared<std::promise<Result<dbus::Message, dbus::Error>>>();
    auto answered = replied->get_future();
    // Called asynchronously, because the reply comes only when the dialog ends.
    opener.call_async(dbus::MethodCall{portals::portal_name, portals::portal_path, "org.freedesktop.impl.portal.Access",
                                       "AccessDialog",
                                       dbus::pack(ObjectPath{"/r/closed"}, "org.example.App"s, ""s, "May it?"s, ""s,
                                                  ""s, VariantMap{})},
                      [replied](Result<dbus::Message, dbus::Error> reply) { replied->set_value(std::move(reply)); });
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // Sends Request.Close for /r/closed from the given connection.
    const auto close = [](dbus::Connection& caller) {
        return caller.call(dbus::MethodCall{portals::portal_name, "/r/closed", portals::request_interface_name, "Close", {}});
    };
    // `other` did not open /r/closed: it gets AccessDenied, and the dialog stays shown.
    const auto refused = close(other);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().name, dbus::error_name::access_denied);
    EXPECT_EQ(service.shown().size(), 1u);
    // The opener's Close ends the dialog. Its AccessDialog reply then carries response 2, not the
    // 0 of an answered dialog.
    ASSERT_TRUE(close(opener).ok());
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto reply = answered.get();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(std::get<0>(*reply->read<std::uint32_t, VariantMap>()), 2u);
    // The dialog's unlisting can trail the reply, so this waits for it.
    EXPECT_TRUE(eventually([&] { return service.shown().empty(); }));
}

TEST(PortalService, NoShellMeansRefusedAtOnce) {
    PortalService service({.shell_listens = false});
    const auto queue = service.portals->backends().queue;
    // The shell's predicate says false, so the ask ends Refused at once instead of waiting for an
    // answer.
    EXPECT_EQ(portals::ask_unbidden(queue, "org.example.App", "", protocol::PortalKind::Access{}),
              protocol::PortalAnswer(protocol::PortalAnswer::Refused{}));
    // What is only held is shown whether or not a shell listens.
    queue->hold("org.example.App", "", protocol::PortalKind::Inhibit{});
    // Read without waiting: the held entry is published as soon as hold returns.
    EXPECT_EQ(service.shown().size(), 1u);
}

// The shell's side of the queue, as the tests' listener records it.
struct ShownCaptures {
    // Shared by the listener, which writes the field, and the test, which reads it.
    std::mutex lock;
    // The last capture list the queue published.
    std::vector<protocol::Capturing> capturing;
};

// Builds a queue listener from three parts: a publisher that keeps only the capture list, a
// predicate answering whether a shell agreed the protocol, and a parent-window lookup that never
// finds an application.
portals::Listener listener(std::shared_ptr<ShownCaptures> shown, bool shell) {
    return {[shown](std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing> capturing) {
                std::lock_guard hold(shown->lock);
                shown->capturing = std::move(capturing);
            },
            [shell] { return shell; }, [](const std::string&) { return std::optional<std::string>(); }};
}

TEST(PortalQueue, ADialogThatIsNotShownSaysWhyInItsOwnWords) {
    // The same refusal text for both no-shell cases, logged at Debug.
    constexpr const char* nobody = "no shell is listening for portal dialogs; refused";
    // Far past what the shell is shown of one dialog, though each path is within its limit.
    protocol::PortalKind::FileChooser long_list;
    // The list has dialog_record_limit / path_limit + 8 paths of path_limit characters each. With
    // L and P for the two limits, floor(L/P)·P > L − P, so the paths add up to more than L + 7P,
    // though each one is exactly P long.
    long_list.body.files.assign(portals::dialog_record_limit / portals::path_limit + 8,
                                std::string(portals::path_limit, 'f'));
    struct Case {
        const char* name;
        bool listening;
        bool shell;
        protocol::PortalKind kind;
        const char* said;
        log::Level level;
    };
    // Three cases: no listener at all, a listener whose shell predicate answers false, and a
    // listening shell given a dialog too long to record.
    const Case cases[] = {
        {"before the start-up listens", false, false, protocol::PortalKind::Access{}, nobody, log::Level::Debug},
        {"no shell agreed the protocol", true, false, protocol::PortalKind::Access{}, nobody, log::Level::Debug},
        {"too long to show", true, true, long_list, "a portal dialog is too long to show; refused", log::Level::Warn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh queue and log capture for each case, so no case sees another's listener or
        // events.
        const auto queue = portals::Queue::create();
        if (c.listening) queue->listen(listener(std::make_shared<ShownCaptures>(), c.shell));
        log::Capture capture;
        EXPECT_EQ(portals::ask_unbidden(queue, "org.example.App", "", c.kind),
                  protocol::PortalAnswer(protocol::PortalAnswer::Refused{}));
        std::vector<log::Captured> said;
        // Only events from the queue's own target count, so logs from elsewhere cannot change the
        // expected count of one.
        for (auto& event : capture.events())
            if (event.target == "velmora_compositor::portals::queue") said.push_back(std::move(event));
        ASSERT_EQ(said.size(), 1u);
        // Each refusal logs exactly one line naming its own cause; only the too-long case warns.
        EXPECT_EQ(said[0].message, c.said);
        EXPECT_EQ(said[0].level, c.level);
    }
}

TEST(PortalQueue, ACaptureIsListedUnderItsApplicationIdCutAsADialogsIs) {
    const auto shown = std::make_shared<ShownCaptures>();
    const auto queue = portals::Queue::create();
    queue->listen(listener(shown, true));
    // 8u << 20 is 8,388,608 bytes of 'a', far past label_limit.
    const std::string named(8u << 20, 'a');
    // begin publishes the capture list before it returns, since the check below reads it without
    // waiting.
    const portals::Listed listed = queue->begin(named, protocol::CapturingKind::RemoteDesktop{}, [] {});
    std::lock_guard hold(shown->lock);
    ASSERT_EQ(shown->capturing.size(), 1u);
    // The app id is cut by utf8::cut to label_limit, the same cut a dialog's id gets.
    EXPECT_EQ(shown->capturing[0].app_id, utf8::cut(named, portals::label_limit));
}


TEST(PortalService, ClipboardInputAndSessionNoticesReachTheirSessions) {
    PortalService service;
    const portals::Backends& backends = service.portals->backends();
    {
        // Remote sessions are placed directly under the backend's lock. /s/shares is started with
        // sharing on and /s/private with it off.
        std::lock_guard hold(backends.remotes->lock);
        backends.remotes->sessions.emplace("/s/shares", started_remote(true));
        backends.remotes->sessions.emplace("/s/private", started_remote(false));
    }
    // The tap provides an EIS whose orders the test can collect as text.
    OrderTap tap;
    {
        std::lock_guard hold(backends.inputs->lock);
        // An input-capture session at /i/1 with one barrier and a capture on the tap's EIS
        // numbered 5, which is where the "5 barriers" orders come from.
        portals::Input input(portals::Listed(backends.queue, 0), true, true);
        input.barriers = {{1, 0, 0, 100, eis::Edge::Left}};
        input.capture.emplace(portals::EisLink{*tap.eis, eis::Capture(*tap.eis, 5)});
        backends.inputs->sessions.emplace("/i/1", std::move(input));
    }
    std::atomic<bool> ended{false};
    const auto bus = std::make_shared<portals::PortalBus>(service.bus.connect());
    // Opens the Session object /s/shares on a connection of its own; the callback records when the
    // session is ended.
    ASSERT_TRUE(backends.sessions->open(bus, "/s/shares", [&ended] { ended = true; }).ok());

    // Every subscription is made before the tells, so no signal is missed.
    Heard owners(service.client, rule("org.freedesktop.impl.portal.Clipboard", "SelectionOwnerChanged"));
    Heard transfers(service.client, rule("org.freedesktop.impl.portal.Clipboard", "SelectionTransfer"));
    Heard zones(service.client, rule("org.freedesktop.impl.portal.InputCapture", "ZonesChanged"));
    Heard activated(service.client, rule("org.freedesktop.impl.portal.InputCapture", "Activated"));
    Heard closed(service.client, rule("org.freedesktop.impl.portal.Session", "Closed"));

    // A text/plain selection owned by /s/shares.
    service.portals->tell(told::SelectionOwner{{"text/plain"}, "/s/shares"});
    int refused[2], taken[2];
    ASSERT_EQ(::pipe(refused), 0);
    ASSERT_EQ(::pipe(taken), 0);
    // A paste for the session that does not share; its write end is handed over.
    service.portals->tell(told::Paste{"/s/private", "text/plain", OwnedFd(refused[1])});
    // A paste for the sharing session, which starts a transfer.
    service.portals->tell(told::Paste{"/s/shares", "text/plain", OwnedFd(taken[1])});
    // Equal rectangles twice make one new zone set.
    service.portals->displays({{0, 0, 1920, 1080}});
    service.portals->displays({{0, 0, 1920, 1080}});
    // The added display makes a second zone set, numbered 2.
    service.portals->displays({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
    // An activation for /i/1 with the cursor at 12.5, 40.0.
    service.portals->tell(told::Activated{"/i/1", 12.5, 40.0, 3, 9});
    // Stopping /s/shares closes its Session object; this is the last tell.
    service.portals->tell(told::SessionStopped{"/s/shares"});
    // Closed answers the last tell. Once it is heard, the test reads the earlier signals without
    // waiting, counting on the tells having been handled in order.
    ASSERT_TRUE(closed.count_reaches(1));

    // Only the session that shares the clipboard hears of it, as its owner.
    ASSERT_EQ(owners.messages().size(), 1u);
    // The single SelectionOwnerChanged names /s/shares, with session_is_owner true and the MIME
    // list.
    const auto [owner, options] = *owners.messages()[0].read<ObjectPath, VariantMap>();
    EXPECT_EQ(owner.value, "/s/shares");
    EXPECT_EQ(options.at("session_is_owner"), Variant(true));
    EXPECT_EQ(options.at("mime_types"), Variant::of(std::vector<std::string>{"text/plain"}));
    // A paste of a session that does not share gets an empty pipe and no transfer.
    char byte = 0;
    // read returning 0 means end of file: the write end was closed with nothing written.
    EXPECT_EQ(::read(refused[0], &byte, 1), 0);
    ASSERT_EQ(transfers.messages().size(), 1u);
    const auto [session, mime, serial] = *transfers.messages()[0].read<ObjectPath, std::string, std::uint32_t>();
    EXPECT_EQ(session.value, "/s/shares");
    EXPECT_EQ(mime, "text/plain");
    // The first transfer gets serial 1.
    EXPECT_EQ(serial, 1u);
    // take(1, "/s/shares") claims that transfer for its session.
    EXPECT_TRUE(backends.transfers->take(1, "/s/shares").ok());
    ::close(refused[0]);
    ::close(taken[0]);

    // Three display calls give two ZonesChanged, because the repeated set counted once; the second
    // carries zone_set 2.
    ASSERT_EQ(zones.messages().size(), 2u);
    EXPECT_EQ(std::get<1>(*zones.messages()[1].read<ObjectPath, VariantMap>()).at("zone_set"), Variant(std::uint32_t{2}));
    {
        std::lock_guard hold(backends.inputs->lock);
        // The zone change dropped the session's barriers.
        EXPECT_TRUE(backends.inputs->sessions.at("/i/1").barriers.empty());
    }
    // The connected session's client drops its barriers at each change.
    EXPECT_EQ(tap.collect(2), (std::vector<std::string>{"5 barriers", "5 barriers"}));
    ASSERT_EQ(activated.messages().size(), 1u);
    // cursor_position is a struct of the two doubles told above.
    EXPECT_EQ(std::get<1>(*activated.messages()[0].read<ObjectPath, VariantMap>()).at("cursor_position"),
              Variant::structure({Variant(12.5), Variant(40.0)}));
    EXPECT_EQ(closed.messages()[0].path, "/s/shares");
    // The callback given to open ran when the session stopped.
    EXPECT_TRUE(ended);
    bus->close();
}

// Introspection lists the interfaces in the order they were registered.
TEST(PortalService, ServesEveryInterfaceInItsOrder) {
    auto [requests, unread] = channel<casting::Request>();
    // A notification store and a casting engine are given here, which most tests leave out.
    PortalService service({.notifications = std::make_shared<RecordingStore>(),
                           .casting = std::make_shared<const casting::Casting>(std::move(requests),
                                                                               casting::first_cast_ids())});
    const auto described = service.call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    ASSERT_TRUE(described.ok()) << described.error().text();
    const std::string xml = std::get<0>(*described->read<std::string>());
    const std::string prefix = "<interface name=\"org.freedesktop.impl.portal.";
    std::vector<std::string> served;
    // Each search starts one past the last match, so every interface element is taken once, in
    // document order.
    for (auto at = xml.find(prefix); at != std::string::npos; at = xml.find(prefix, at + 1)) {
        const auto name = at + prefix.size();
        // The name runs from just after the prefix up to the closing quote.
        served.push_back(xml.substr(name, xml.find('"', name) - name));
    }
    // Twenty interfaces, in the order they were registered.
    EXPECT_EQ(served, (std::vector<std::string>{"Settings", "Access", "AppChooser", "Notification", "Inhibit",
                                                "FileChooser", "RemoteDesktop", "Clipboard", "InputCapture", "Account",
                                                "Email", "Lockdown", "GlobalShortcuts", "Background", "Wallpaper",
                                                "DynamicLauncher", "Usb", "ScreenCast", "Print", "Screenshot"}));
}

// The portal served on `bus`, whose name a rival holds, once it has said that it is not answered.
Portals served_beside_a_rival(const dbus::testing::PrivateBus& bus, const TempFolder& home) {
    // The capture must exist before serve, so that the warning about the name is caught.
    log::Capture capture;
    Portals service = Portals::serve(PortalStart{
        .apps_display = "wayland-7",
        .environment = [&home](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home.path().string();
            return std::nullopt;
        },
        .bus_address = bus.address(),
    });
    // Waits up to 20 s for the warning that the name could not be had.
    EXPECT_TRUE(eventually(
        [&] {
            const auto events = capture.events();
            return std::any_of(events.begin(), events.end(), [](const log::Captured& event) {
                return event.message ==
                       "the desktop portal is not being answered; this desktop's clients will not follow its theme or "
                       "show its dialogs";
            });
        },
        std::chrono::seconds(20)));
    // Returned so the caller keeps the served portal alive.
    return service;
}

// Once served, the portal stays on the bus whichever way its thread ends: under its unique name
// only when another holds its name, and name and all when its notices end with its hub.
TEST(PortalService, ItsObjectsStayOnTheBusAfterItsThreadEnds) {
    // Reads the color-scheme setting at the portal path from the named peer; success means that
    // peer serves the portal's objects.
    const auto read_at = [](dbus::Connection& client, const std::string& name) {
        return client.call({name, portals::portal_path, "org.freedesktop.impl.portal.Settings", "Read",
                            dbus::pack("org.freedesktop.appearance"s, "color-scheme"s)});
    };
    {
        dbus::testing::PrivateBus bus;
        dbus::Connection rival = bus.connect();
        // The rival takes the name first, with DoNotQueue, so the portal cannot get it.
        ASSERT_TRUE(rival.request_name(portals::portal_name, dbus::NameFlags::DoNotQueue).ok());
        dbus::Connection client = bus.connect();
        TempFolder home;
        const Portals service = served_beside_a_rival(bus, home);
        const auto names = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", {}});
        ASSERT_TRUE(names.ok()) << names.error().text();
        const auto [listed] = *names->read<std::vector<std::string>>();
        std::vector<std::string> answering;
        // Among unique names other than the client's own, counts those that answer the read; only
        // the portal's connection should.
        for (const std::string& name : listed)
            if (name.starts_with(':') && name != client.unique_name() && read_at(client, name).ok()) answering.push_back(name);
        EXPECT_EQ(answering.size(), 1u);
        // A call by the well-known name goes to the rival, which serves no such object.
        EXPECT_FALSE(read_at(client, portals::portal_name).ok()) << "the rival answers under the name";
    }
    {
        PortalService service;
        // The hub and the portal thread share zones, so the count taken here includes both their
        // shares.
        const auto zones = service.portals->backends().zones;
        const long shares = zones.use_count();
        service.portals.reset();
        // The hub's share goes at once, the portal thread's once it has ended.
        ASSERT_TRUE(eventually([&] { return zones.use_count() <= shares - 2; }));
        // The name and the objects remain after the thread ends, until the bus itself goes.
        EXPECT_TRUE(service.owned());
        EXPECT_TRUE(read_at(service.client, portals::portal_name).ok());
    }
}

// A rival keeps the portal's name, so the service ends; the shortcuts had its connection
// before the name was asked for, and a second one breaks their invariant.
TEST(PortalService, TheShortcutsHaveTheConnectionBeforeTheNameIsAskedFor) {
    dbus::testing::PrivateBus bus;
    dbus::Connection rival = bus.connect();
    // The rival holds the name, so the portal service ends after warning.
    ASSERT_TRUE(rival.request_name(portals::portal_name, dbus::NameFlags::DoNotQueue).ok());
    TempFolder home;
    const Portals service = served_beside_a_rival(bus, home);
    try {
        // A second connection breaks the shortcuts' invariant and throws InvariantBroken. If
        // nothing throws, the test fails.
        service.backends().shortcuts->on_the_bus(std::make_shared<portals::PortalBus>(bus.connect()));
        ADD_FAILURE() << "the shortcuts took a second connection";
    } catch (const InvariantBroken& broken) {
        // The invariant's text is compared exactly.
        EXPECT_STREQ(broken.what(), "the global shortcuts signal on one connection");
    }
}

// The desktop attaches its EIS handle and its clipboard hook together, once.
TEST(PortalService, TheHubIsAttachedToOneDesktop) {
    // A selection hook that accepts every selection.
    const auto hook = [](portal_clipboard::Selection) -> Result<Unit, std::string> { return Unit{}; };
    // Answers the InvariantBroken text, or "attached" when attach does not throw.
    const auto refused = [&](Portals& hub) {
        try {
            hub.attach(unheard_eis(), hook);
        } catch (const InvariantBroken& broken) {
            return std::string(broken.what());
        }
        return std::string("attached");
    };
    // A hub built directly, never served on a bus.
    Portals hub("wayland-7", std::nullopt, {});
    hub.attach(unheard_eis(), hook);
    // The first attach fills both the EIS slot and the selection-hook slot.
    EXPECT_NE(hub.backends().eis->get(), nullptr);
    EXPECT_NE(hub.backends().selection_hook->get(), nullptr);
    // A second attach on the same hub throws.
    EXPECT_EQ(refused(hub), "the portals are attached to one desktop");
    // An EIS handle already in its slot counts as attached.
    Portals other("wayland-7", std::nullopt, {});
    // The EIS slot is filled by hand, and attach is never called on this hub. attach still
    // refuses, because the slot already holds a handle.
    ASSERT_TRUE(other.backends().eis->fill(std::make_shared<eis::Eis>(unheard_eis())));
    EXPECT_EQ(refused(other), "the portals are attached to one desktop");
}

}  // namespace
}  // namespace velmora::compositor::testing
