// Hostile tray items against the running compositor: registrations are capped, texts cut,
// an item's icon-theme index neither stalls the tray nor is read past its cap, and the
// desktop stays usable meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/under_attack.hpp"
#include "velmora/testing/instrumented.hpp"
#include "velmora/testing/promptness.hpp"
#include "tray/tray_item.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

// python3-dbus: MODE STOP_FILE FOLDER. Registers its items, then has them signal changes until
// STOP_FILE exists (20 s at most), and says what each registration was answered.
constexpr const char* attacker = R"(
import os, sys, time, dbus, dbus.bus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
mode, stop, folder = sys.argv[1], sys.argv[2], sys.argv[3]
IFACE = 'org.kde.StatusNotifierItem'
big = 'x' * 65536
class Item(dbus.service.Object):
    def __init__(self, conn, path, theme):
        super().__init__(conn, path)
        self.props = {'Id': big, 'Title': big, 'Status': 'Active', 'IconName': 'dot', 'IconThemePath': theme,
                      'ToolTip': dbus.Struct(('', dbus.Array([], signature='(iiay)'), big, big),
                                             signature='sa(iiay)ss'),
                      'Menu': dbus.ObjectPath('/' + 'm' * 2000)}
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface): return self.props
    @dbus.service.signal(IFACE, signature='')
    def NewTitle(self): pass
def register(conn, service):
    watcher = conn.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
    try:
        watcher.RegisterStatusNotifierItem(service, dbus_interface='org.kde.StatusNotifierWatcher')
        return 'ok'
    except dbus.exceptions.DBusException as e:
        return e.get_dbus_name()
said, items = {}, []
first = dbus.SessionBus()
# The last attack's items are gone before this one counts.
props = dbus.Interface(first.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher'),
                       dbus.PROPERTIES_IFACE)
until = time.time() + 20
while len(props.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems')) > 1 and time.time() < until:
    time.sleep(0.05)
if mode == 'items':
    for i in range(9):
        items.append(Item(first, '/item/%d' % i, os.path.join(folder, 'huge' if i % 2 else 'slow')))
        said['item %d' % i] = register(first, '/item/%d' % i)
    said['long service'] = register(first, '/' + 'p' * 1100)
else:
    counts = {}
    for c in range(8):
        conn = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        for i in range(8):
            items.append(Item(conn, '/item/%d' % i, folder))
            answer = register(conn, '/item/%d' % i)
            counts[answer] = counts.get(answer, 0) + 1
    for answer, n in counts.items():
        said[answer] = n
print('going', flush=True)
loop = GLib.MainLoop()
def tick():
    if os.path.exists(stop) or time.time() > until:
        loop.quit()
        return False
    for item in items:
        item.NewTitle()
    return True
GLib.timeout_add(100, tick)
loop.run()
for key in sorted(said):
    print(key + ':', said[key], flush=True)
)";

struct Attack {
    const char* name;
    const char* mode;
    std::vector<std::string> answers;
};

// Plain ASCII texts escape to themselves, so an item without an icon writes at most 2 KiB of
// the list: its cut id and title, its bus name and its menu.
constexpr std::size_t iconless_item = 2 * 1024;
constexpr std::size_t most_items = 64;
// How soon another page is greeted, and a notification shown, during an attack, at least,
// however fast they were unloaded. An attack that holds them up holds them until it ends.
constexpr std::chrono::milliseconds answered_within = 2s;
constexpr std::size_t growth = 256u << 20;
constexpr std::size_t left_over = 64u << 20;
constexpr std::size_t more_threads = 4;

// An index just under the cap that a scan per key would take many seconds over.
std::string slow_index() {
    std::string text = "[Icon Theme]\nDirectories=16x16/status\n[16x16/status]\nSize=16\n";
    for (int key = 0; text.size() < 1000000; ++key) text += "k" + std::to_string(key) + "=v\n";
    return text;
}

TEST(TrayAttacksProgram, RegistrationsTextsAndIndexesStayBoundedAndTheDesktopAnswers) {
    std::vector<Attack> attacks = {
        {"one connection past its registrations, with long texts and hostile icon folders", "items", {}},
        {"connections past the tray's registrations",
         "crowd",
         {"ok: 63", "org.freedesktop.DBus.Error.LimitsExceeded: 1"}},
    };
    for (int i = 0; i < 8; ++i) attacks[0].answers.push_back("item " + std::to_string(i) + ": ok");
    attacks[0].answers.push_back("item 8: org.freedesktop.DBus.Error.LimitsExceeded");
    attacks[0].answers.push_back("long service: org.freedesktop.DBus.Error.InvalidArgs");

    dbus::testing::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    TempFolder folder;
    std::filesystem::create_directories(folder.path() / "slow" / "hicolor");
    std::filesystem::create_directories(folder.path() / "huge" / "hicolor");
    std::filesystem::create_directories(folder.path() / "theme");
    testing::put(folder.at("slow/hicolor/index.theme"), slow_index());
    testing::put(folder.at("huge/hicolor/index.theme"), slow_index() + std::string(1 << 20, '#'));
    RunningCompositor compositor(folder);
    compositor.start({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();
    ASSERT_TRUE(compositor.log_shows("this desktop hosts the system tray")) << compositor.log();
    testing::put(folder.at("attacker.py"), attacker);
    testing::put(folder.at("item.py"), testing::item_script);
    std::vector<std::string> environment = compositor.client_environment();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    testing::PageReader reader(page);
    auto prober = dbus::Connection::open(dbus::Bus::Session, "prober");
    ASSERT_TRUE(prober);

    // A well-behaved item, whose title changes show whether the tray still serves.
    reader.want(R"("id":"test-item")");
    const pid_t probe = testing::spawn_client({"/usr/bin/python3", folder.at("item.py"), folder.at("theme")},
                                              environment, folder.at("item.out"));
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(velmora::testing::eventually([&] { return reader.seen(R"("id":"test-item")"); }))
        << testing::contents(folder.at("item.out"));
    const std::string out = testing::contents(folder.at("item.out"));
    const std::string probe_name = out.substr(out.find(' ') + 1, out.find('\n') - out.find(' ') - 1);
    const auto retitle = [&](const std::string& title) {
        return testing::time_to_show(reader, *prober,
                                     dbus::MethodCall{probe_name, "/org/velmora/item", "org.velmora.TestItem", "Set",
                                                      dbus::pack(std::string("Title"), title, false)},
                                     "\"title\":\"" + title + "\"");
    };
    const auto idle = testing::use_of(compositor.pid());
    ASSERT_TRUE(idle);
    // The probes each attack meets, taken unloaded: what "at once" is on this machine now.
    int take = 0;
    const velmora::testing::Promptness greeting([&] { return testing::greeting_time(compositor); });
    const velmora::testing::Promptness shown(
        [&] { return testing::notification_time(reader, *prober, "unloaded" + std::to_string(++take)); });
    const velmora::testing::Promptness retitled([&] { return retitle("unloaded" + std::to_string(++take)); });

    int round = 0;
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        ++round;
        const std::string stop = folder.at("stop" + std::to_string(round));
        const std::string said = folder.at("said" + std::to_string(round));
        testing::UseSampler sampler(compositor.pid());
        const pid_t attacking = testing::spawn_client(
            {"/usr/bin/python3", folder.at("attacker.py"), attack.mode, stop, folder.path().string()}, environment, said);
        ASSERT_GT(attacking, 0);
        ASSERT_TRUE(velmora::testing::eventually([&] { return testing::contents(said).find("going") != std::string::npos; }))
            << testing::contents(said);

        EXPECT_LT(testing::greeting_time(compositor), greeting.bound(answered_within))
            << greeting.unloaded().count() << " ms unloaded";
        EXPECT_LT(testing::notification_time(reader, *prober, "probe" + std::to_string(round)), shown.bound(answered_within))
            << shown.unloaded().count() << " ms unloaded";
        // The tray thread is not held by the items' reads or their icon folders' indexes (a scan
        // per key of an index held it for tens of seconds); its own round trip is the item's.
        EXPECT_LT(retitle("retitled" + std::to_string(round)), retitled.bound(5s))
            << retitled.unloaded().count() << " ms unloaded";

        testing::put(stop, "");
        testing::detail::reap(attacking, velmora::testing::patience);
        const std::string answers = testing::contents(said);
        for (const std::string& answer : attack.answers) EXPECT_NE(answers.find(answer), std::string::npos) << answers;
        // Every line the attack caused is in before this one.
        retitle("settled" + std::to_string(round));
        const testing::Use peak = sampler.peak();
        if (!velmora::testing::instrumented) {
            EXPECT_LE(peak.rss, idle->rss + growth);
        }
        EXPECT_LE(peak.threads, idle->threads + more_threads);
        EXPECT_LE(reader.longest("tray"), most_items * iconless_item);
        if (!velmora::testing::instrumented) {
            EXPECT_TRUE(velmora::testing::eventually([&] {
                const auto now = testing::use_of(compositor.pid());
                return now && now->rss <= idle->rss + left_over;
            })) << testing::use_of(compositor.pid())->rss;
        }
    }
    ::kill(probe, SIGTERM);
    ::waitpid(probe, nullptr, 0);
}

}  // namespace
}  // namespace velmora::compositor
