/*
 * Tests the Tray class against a private session bus. SetUp points the environment at that bus,
 * writes the shared item script and a fake icon, and subscribes to every signal on
 * /StatusNotifierWatcher, recording each into a Seen record. start() then builds the Tray with a
 * callback that appends every item list it publishes to the same record. Tests run item programs
 * as child processes (plain python-dbus, Qt and Ayatana under xvfb-run), poll Seen with
 * eventually, and check the watcher's properties, signals, click routing, hiding and naming. Child
 * and UnderX stop their processes on destruction, so a failed assertion leaves none running.
 */
#include "velmora/compositor/tray/tray.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/spawn_program.hpp"
#include "support/temp_folder.hpp"
#include "tray/tray_item.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/log.hpp"

// Read by this_environment, so children inherit the whole test environment, including the bus
// address SetUp exports.
extern char** environ;

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using dbus::testing::eventually;
using dbus::testing::PrivateBus;

// Qt's tray icon: a 22-pixel red square with a tooltip and a menu; it writes each activation.
constexpr const char* qt_script = R"(
import os, sys
from PyQt5.QtWidgets import QApplication, QSystemTrayIcon, QMenu
from PyQt5.QtGui import QIcon, QPixmap, QColor
app = QApplication(sys.argv)
pixmap = QPixmap(22, 22)
pixmap.fill(QColor('red'))
icon = QSystemTrayIcon(QIcon(pixmap))
icon.setToolTip('Qt tip')
menu = QMenu()
menu.addAction('Quit')
icon.setContextMenu(menu)
names = {QSystemTrayIcon.Trigger: 'Trigger', QSystemTrayIcon.MiddleClick: 'MiddleClick',
         QSystemTrayIcon.Context: 'Context', QSystemTrayIcon.DoubleClick: 'DoubleClick'}
icon.activated.connect(lambda reason: print(names.get(reason, reason), flush=True))
icon.show()
print('pid', os.getpid(), flush=True)
app.exec_()
)";

// An Ayatana indicator with an icon from its own theme folder; SIGUSR1 makes it passive.
constexpr const char* indicator_script = R"(
import signal, sys, gi
gi.require_version('AyatanaAppIndicator3', '0.1')
gi.require_version('Gtk', '3.0')
from gi.repository import AyatanaAppIndicator3 as AI, Gtk, GLib
indicator = AI.Indicator.new('ayatana-test', 'dot', AI.IndicatorCategory.APPLICATION_STATUS)
indicator.set_icon_theme_path(sys.argv[1])
indicator.set_icon_full('dot', 'Dot')
menu = Gtk.Menu()
entry = Gtk.MenuItem(label='Quit')
menu.append(entry)
entry.show()
indicator.set_menu(menu)
indicator.set_status(AI.IndicatorStatus.ACTIVE)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1,
                     lambda: indicator.set_status(AI.IndicatorStatus.PASSIVE) or True)
print('pid', __import__('os').getpid(), flush=True)
Gtk.main()
)";

// The tray callback and the signal callback capture the shared_ptr by value, so the record
// outlives either of them. Every read and write goes through lock because the callbacks may run
// while the test polls.
struct Seen {
    std::mutex lock;
    // Every list the tray published, oldest first; a list is never edited after it is pushed.
    std::vector<std::vector<protocol::TrayItem>> told;
    std::vector<std::pair<std::string, std::string>> watcher_signals;  // member, argument or list

    // Returns a copy, so callers can compare or index it after the lock is released; before any
    // publication it is an empty list.
    std::vector<protocol::TrayItem> last() {
        std::lock_guard hold(lock);
        return told.empty() ? std::vector<protocol::TrayItem>{} : told.back();
    }
    std::vector<std::pair<std::string, std::string>> signals() {
        std::lock_guard hold(lock);
        return watcher_signals;
    }
};

// A child program, stopped by its pid at the end.
struct Child {
    // A value of -1 or less means nothing to stop; stop resets it, so the destructor after an
    // explicit stop does nothing.
    pid_t pid = -1;
    ~Child() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// A python program under xvfb-run, which ends its X server once the program has ended: the
// program is stopped by the pid it wrote, then xvfb-run is waited for.
struct UnderX {
    pid_t runner = -1;
    std::string output;
    ~UnderX() { stop(); }
    // Parses the "pid N" line the script prints; atoi stops at the newline. Until that line
    // appears the result is -1.
    pid_t program() const {
        const std::string out = testing::contents(output);
        const auto at = out.find("pid ");
        return at == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(out.c_str() + at + 4));
    }
    void stop() {
        if (runner <= 0) return;
        // Without a printed pid the runner itself is signalled, so the waitpid below has something
        // that ends it.
        if (const pid_t pid = program(); pid > 0) ::kill(pid, SIGTERM);
        else ::kill(runner, SIGTERM);
        ::waitpid(runner, nullptr, 0);
        runner = -1;
    }
};

// Copies environ entry by entry, so it reflects any setenv made before the call.
std::vector<std::string> this_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
    return out;
}

// Only an exact message match counts, not a substring.
bool logged(const log::Capture& capture, std::string_view message) {
    for (const auto& event : capture.events())
        if (event.message == message) return true;
    return false;
}

class TrayBus : public ::testing::Test {
protected:
    // The subscription is made before any test calls start(), so the watcher's earliest signals
    // are recorded too.
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        testing::put(folder.at("item.py"), testing::item_script);
        std::filesystem::create_directories(folder.path() / "theme");
        // The bytes are not a PNG; the tests expect exactly these bytes base64-encoded in a data
        // URL, showing the named file is sent as it is.
        testing::put(folder.at("theme/dot.png"), "not really a png, sent as named");
        auto subscribed = client.subscribe(
            "type='signal',path='/StatusNotifierWatcher'", [seen = seen](const dbus::Message& message) {
                std::string argument;
                // Registered and Unregistered carry one string, which becomes the argument as it
                // is.
                if (auto text = message.read<std::string>()) argument = std::get<0>(*text);
                // PropertiesChanged carries interface, changed map and invalidated list; each
                // registered id is appended with ';' after it. One item gives "ID;", and an
                // emptied list gives "" as the argument.
                if (auto changed = message.read<std::string, dbus::VariantMap, std::vector<std::string>>()) {
                    const auto ids = dbus::lookup<std::vector<std::string>>(std::get<1>(*changed),
                                                                            "RegisteredStatusNotifierItems");
                    for (const auto& id : ids.value_or(std::vector<std::string>{})) argument += id + ";";
                }
                std::lock_guard hold(seen->lock);
                seen->watcher_signals.emplace_back(message.member, argument);
            });
        ASSERT_TRUE(subscribed.ok());
        subscription.emplace(std::move(subscribed).value());
    }

    void start() {
        // No icon folders and no theme are passed; the callback only records what is published.
        tray.emplace(std::vector<std::filesystem::path>{}, std::nullopt, [seen = seen](std::vector<protocol::TrayItem> items) {
            std::lock_guard hold(seen->lock);
            seen->told.push_back(std::move(items));
        });
        // Waits until the watcher name has an owner, so later calls to the watcher cannot reach
        // the bus before it exists.
        ASSERT_TRUE(eventually([&] { return dbus::testing::has_owner(client, tray::watcher_name); }));
    }

    // Properties.Get with the watcher name as the interface; a failed call gives nullopt.
    std::optional<dbus::Variant> watcher_property(const std::string& name) {
        auto answer = client.call({tray::watcher_name, tray::watcher_path, "org.freedesktop.DBus.Properties", "Get",
                                   dbus::pack(std::string(tray::watcher_name), name)});
        if (!answer) return std::nullopt;
        return std::get<0>(*answer->read<dbus::Variant>());
    }

    // The item script; its unique name once it registered.
    std::string run_item(Child& child, const std::string& name = "") {
        // An empty name still reaches the script as an argument; the script treats it as none and
        // registers by object path.
        child.pid = testing::spawn_client({"/usr/bin/python3", folder.at("item.py"), folder.at("theme"), name},
                                          this_environment(), folder.at("item.out"));
        std::string unique;
        EXPECT_TRUE(eventually([&] {
            const std::string out = testing::contents(folder.at("item.out"));
            const auto at = out.find("registered ");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
            // 11 is the length of "registered "; the newline is required first, so a half-written
            // line is never taken.
            unique = out.substr(at + 11, out.find('\n', at) - at - 11);
            return true;
        }, 20s)) << testing::contents(folder.at("item.out"));
        return unique;
    }

    void set(const std::string& unique, const std::string& key, const std::string& value, bool hang = false) {
        // The item's Set stores the property, keeps the hang flag for later GetAll calls and emits
        // NewStatus, prompting the tray to read it again.
        auto answer = client.call({unique, "/org/velmora/item", "org.velmora.TestItem", "Set", dbus::pack(key, value, hang)});
        ASSERT_TRUE(answer.ok()) << answer.error().text();
    }

    PrivateBus bus;
    testing::TempFolder folder;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    dbus::Connection client = bus.connect();
    std::optional<dbus::Subscription> subscription;
    std::optional<Tray> tray;
};

TEST_F(TrayBus, TheWatcherAnswersBeforeAnyItem) {
    start();
    EXPECT_EQ(watcher_property("IsStatusNotifierHostRegistered"), dbus::Variant(true));
    EXPECT_EQ(watcher_property("ProtocolVersion"), dbus::Variant(std::int32_t{0}));
    EXPECT_EQ(watcher_property("RegisteredStatusNotifierItems"), dbus::Variant::of(std::vector<std::string>{}));
    auto host = client.call({tray::watcher_name, tray::watcher_path, tray::watcher_name, "RegisterStatusNotifierHost",
                             dbus::pack(std::string("org.other.Host"))});
    EXPECT_TRUE(host.ok());
    auto wrong = client.call({tray::watcher_name, tray::watcher_path, tray::watcher_name, "RegisterStatusNotifierItem",
                              dbus::pack(std::int32_t{1})});
    EXPECT_FALSE(wrong.ok());
    auto xml = client.call({tray::watcher_name, tray::watcher_path, "org.freedesktop.DBus.Introspectable", "Introspect", {}});
    ASSERT_TRUE(xml.ok());
    const std::string text = std::get<0>(*xml->read<std::string>());
    // The introspection XML carries a comment before each method; finding the next "<method" after
    // it checks the comment sits directly above that method.
    const auto first = text.find("<!-- Queues an item registration for the worker, so the bus executor never\n blocks.");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("<method", first), text.find("<method name=\"RegisterStatusNotifierItem\""));
    const auto second = text.find("<!-- Ignores other hosts: this compositor is the only tray.");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find("<method", second), text.find("<method name=\"RegisterStatusNotifierHost\""));
    // Neither the property reads nor another host's registration produce a watcher signal.
    EXPECT_TRUE(seen->signals().empty());
}

TEST_F(TrayBus, AnItemIsShownFollowsItsChangesTakesClicksAndGoes) {
    start();
    Child item;
    const std::string unique = run_item(item);
    const std::string id = unique + "/org/velmora/item";
    // An item registered by path is shown with its unique name as bus, and its icon is the theme
    // file's bytes as a PNG data URL.
    const protocol::TrayItem expected{"test-item", "Test",
                                      "data:image/png;base64," + host::base64::encoded("not really a png, sent as named"),
                                      unique, "/Menu", false};
    ASSERT_TRUE(eventually([&] { return seen->last() == std::vector<protocol::TrayItem>{expected}; }));
    // The watcher's signals come over the bus, on their own time.
    ASSERT_TRUE(eventually([&] { return seen->signals().size() >= 2; }));
    // Registration emits the changed item list before the Registered signal; the id is unique name
    // plus path.
    EXPECT_EQ(seen->signals(), (std::vector<std::pair<std::string, std::string>>{
                                   {"PropertiesChanged", id + ";"}, {"StatusNotifierItemRegistered", id}}));
    EXPECT_EQ(watcher_property("RegisteredStatusNotifierItems"), dbus::Variant::of(std::vector<std::string>{id}));

    // Clicks by public id reach Activate, SecondaryActivate and ContextMenu with coordinates 0 0.
    // The click by registry id reaches nothing, so exactly three lines appear, in this order.
    tray->activate("test-item", protocol::TrayAction::Primary);
    tray->activate("test-item", protocol::TrayAction::Secondary);
    tray->activate("test-item", protocol::TrayAction::Context);
    tray->activate(id, protocol::TrayAction::Primary);  // the registry id is not the public name
    ASSERT_TRUE(eventually([&] {
        return testing::contents(folder.at("item.out")).find("ContextMenu 0 0") != std::string::npos;
    }));
    const std::string out = testing::contents(folder.at("item.out"));
    EXPECT_NE(out.find("Activate 0 0\nSecondaryActivate 0 0\nContextMenu 0 0\n"), std::string::npos) << out;

    // A new icon theme reads every item again, its icon looked up anew.
    testing::put(folder.at("theme/dot.png"), "redrawn");
    // Retheming rereads every item, so the rewritten file's bytes show up in the icon.
    tray->retheme(std::string("hicolor"));
    ASSERT_TRUE(eventually([&] {
        return !seen->last().empty() && seen->last()[0].icon == "data:image/png;base64," + host::base64::encoded("redrawn");
    }));

    set(unique, "Title", "Renamed");
    ASSERT_TRUE(eventually([&] { return !seen->last().empty() && seen->last()[0].title == "Renamed"; }));
    set(unique, "Status", "Passive");
    // A Passive status removes the item from the published list.
    ASSERT_TRUE(eventually([&] { return seen->last().empty(); }));

    item.stop();
    // Ending the item adds two signals: the emptied list with argument "", then Unregistered with
    // its id.
    ASSERT_TRUE(eventually([&] { return seen->signals().size() == 4; }));
    EXPECT_EQ(seen->signals()[2], (std::pair<std::string, std::string>{"PropertiesChanged", ""}));
    EXPECT_EQ(seen->signals()[3], (std::pair<std::string, std::string>{"StatusNotifierItemUnregistered", id}));
    EXPECT_EQ(watcher_property("RegisteredStatusNotifierItems"), dbus::Variant::of(std::vector<std::string>{}));
}

TEST_F(TrayBus, AnItemThatStopsAnsweringIsHiddenWithOneWarning) {
    start();
    Child item;
    const std::string unique = run_item(item);
    ASSERT_TRUE(eventually([&] { return seen->last().size() == 1; }));
    log::Capture capture;
    set(unique, "Title", "x", true);
    ASSERT_TRUE(eventually([&] { return seen->last().empty(); }));
    EXPECT_TRUE(logged(capture, "a tray icon did not answer within 3s; it is hidden until it signals a change"));
    set(unique, "Title", "back");
    ASSERT_TRUE(eventually([&] { return seen->last().size() == 1; }));
    EXPECT_EQ(seen->last()[0].title, "back");
}

TEST_F(TrayBus, ItemsUnderABusNameAreNamedApartAndFollowTheirName) {
    start();
    Child first;
    Child second;
    run_item(first, "org.velmora.ItemOne");
    run_item(second, "org.velmora.ItemTwo");
    ASSERT_TRUE(eventually([&] { return seen->last().size() == 2; }));
    EXPECT_EQ(seen->last()[0].id, "test-item");
    // Both items report Id "test-item"; the second is told apart as "test-item#2".
    EXPECT_EQ(seen->last()[1].id, "test-item#2");
    EXPECT_EQ(seen->last()[1].bus, "org.velmora.ItemTwo");
    first.stop();
    ASSERT_TRUE(eventually([&] { return seen->last().size() == 1; }));
    // The remaining item keeps "#2" after the first goes, so ids are not renumbered.
    EXPECT_EQ(seen->last()[0].id, "test-item#2");
}

// The width and height of a PNG data URL.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& url) {
    auto decoded = host::base64::decoded(url.substr(std::string("data:image/png;base64,").size()));
    const std::string bytes = decoded && decoded->size() >= 24 ? *decoded : std::string(24, '\0');
    const auto be = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::uint8_t(bytes[at + i]);
        return value;
    };
    return {be(16), be(20)};
}

TEST_F(TrayBus, QtAndAyatanaTrayIconsShowAndTakeClicks) {
    start();
    testing::put(folder.at("qt.py"), qt_script);
    UnderX qt{-1, folder.at("qt.out")};
    qt.runner = testing::spawn_client({"xvfb-run", "-a", "/usr/bin/python3", folder.at("qt.py")}, this_environment(),
                                      qt.output);
    // Up to 30 s is allowed because xvfb-run must start an X server before Qt can show the icon.
    ASSERT_TRUE(eventually([&] { return seen->last().size() == 1; }, 30s)) << testing::contents(folder.at("qt.out"));
    const protocol::TrayItem shown = seen->last()[0];
    EXPECT_FALSE(shown.id.empty());
    EXPECT_EQ(shown.title, "Qt tip");
    ASSERT_TRUE(shown.icon && shown.icon->starts_with("data:image/png;base64,"));
    EXPECT_EQ(png_size(*shown.icon), (std::pair<std::uint32_t, std::uint32_t>{22, 22}));
    // Qt registers under a bus name of the form org.kde.StatusNotifierItem-…-1.
    EXPECT_TRUE(shown.bus.starts_with("org.kde.StatusNotifierItem-")) << shown.bus;
    EXPECT_TRUE(shown.bus.ends_with("-1")) << shown.bus;
    EXPECT_EQ(shown.menu, "/MenuBar");
    EXPECT_FALSE(shown.item_is_menu);
    tray->activate(shown.id, protocol::TrayAction::Primary);
    tray->activate(shown.id, protocol::TrayAction::Secondary);
    tray->activate(shown.id, protocol::TrayAction::Context);
    ASSERT_TRUE(eventually([&] { return testing::contents(folder.at("qt.out")).find("Context") != std::string::npos; }));
    // Primary, secondary and context clicks arrive in Qt as Trigger, MiddleClick and Context, in
    // that order.
    EXPECT_NE(testing::contents(folder.at("qt.out")).find("Trigger\nMiddleClick\nContext"), std::string::npos)
        << testing::contents(folder.at("qt.out"));
    qt.stop();
    ASSERT_TRUE(eventually([&] { return seen->last().empty(); }));

    testing::put(folder.at("indicator.py"), indicator_script);
    UnderX indicator{-1, folder.at("indicator.out")};
    indicator.runner = testing::spawn_client(
        {"xvfb-run", "-a", "/usr/bin/python3", folder.at("indicator.py"), folder.at("theme")}, this_environment(),
        indicator.output);
    ASSERT_TRUE(eventually([&] { return seen->last().size() == 1; }, 30s))
        << testing::contents(folder.at("indicator.out"));
    // The Ayatana icon is looked up in the theme folder passed to it, so it carries the fake
    // dot.png bytes.
    EXPECT_EQ(seen->last()[0].icon, "data:image/png;base64," + host::base64::encoded("not really a png, sent as named"));
    ::kill(indicator.program(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return seen->last().empty(); }));
}

TEST_F(TrayBus, ARivalWatcherThatKeepsItsNameMeansNoTray) {
    dbus::Connection rival = bus.connect();
    // DoNotQueue with the name held means the tray can never own the watcher name.
    ASSERT_TRUE(rival.request_name(tray::watcher_name, dbus::NameFlags::DoNotQueue).ok());
    log::Capture capture;
    tray.emplace(std::vector<std::filesystem::path>{}, std::nullopt, [](auto) {});
    ASSERT_TRUE(eventually([&] {
        return logged(capture, "the system tray is not being hosted; this desktop's applications will show no tray icons");
    }));
    // Without a tray running, an activation is dropped without a log message.
    tray->activate("x", protocol::TrayAction::Primary);  // dropped without a word
}

}  // namespace
}  // namespace velmora::compositor
