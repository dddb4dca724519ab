// Hostile notification senders against the running compositor: the list every change sends
// stays bounded, refusals come as InvalidArgs, and the desktop stays usable meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/under_attack.hpp"
#include "velmora/compositor/services/notification_icons.hpp"
#include "velmora/testing/instrumented.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

// python3-dbus: MODE STOP_FILE. Sends until STOP_FILE exists (20 s at most), then closes
// what it still holds and says what it was answered.
constexpr const char* attacker = R"(
import os, sys, time, dbus
mode, stop = sys.argv[1], sys.argv[2]
bus = dbus.SessionBus()
server = dbus.Interface(bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
                        'org.freedesktop.Notifications')
held = []
def notify(summary='s', body='', app='attacker', actions=(), hints=None):
    try:
        held.append(server.Notify(app, 0, '', summary, body, dbus.Array(actions, signature='s'),
                                  dbus.Dictionary(hints or {}, signature='sv'), -1))
        del held[:-100]
        return 'ok'
    except dbus.exceptions.DBusException as e:
        return e.get_dbus_name()
portal = dbus.Interface(bus.get_object('org.freedesktop.impl.portal.desktop.velmora', '/org/freedesktop/portal/desktop'),
                        'org.freedesktop.impl.portal.Notification')
added = set()
def add(id, title='t', body='', buttons=0, action='a', target=None):
    try:
        button = dbus.Dictionary({'label': 'Label', 'action': action}, signature='sv')
        if target is not None:
            button['target'] = target
        portal.AddNotification('org.example.Attacker', id,
                               dbus.Dictionary({'title': title, 'body': body,
                                                'buttons': dbus.Array([button] * buttons, signature='a{sv}')}, signature='sv'))
        added.add(id)
        return 'ok'
    except dbus.exceptions.DBusException as e:
        return e.get_dbus_name()
def portal_attack():
    big = 'x' * 16384
    out = {'portal texts': add('texts', big, big)}
    for n in (16, 17):
        out['portal buttons %d' % n] = add('buttons %d' % n, buttons=n)
    for n in (64, 65):
        out['portal id %d' % n] = add('i' * n)
        out['portal action %d' % n] = add('action %d' % n, buttons=1, action='a' * n)
    for n in (4096, 4097):
        out['portal target %d' % n] = add('target %d' % n, buttons=1, target='t' * n)
    many = [add('many %d' % i) for i in range(40)]
    out['portal held'] = '%d more, then %s' % (many.count('ok'), many[-1])
    return out
def actions(n, key='k'):
    return [x for i in range(n) for x in (key + str(i), 'Label')]
said = {}
until = time.time() + 20
while not os.path.exists(stop) and time.time() < until:
    if mode == 'icons':
        # Each icon as large as the store takes: a list of them is the largest there is.
        if not held:
            for i in range(4):
                notify('icon %d' % i, hints={'image-path': os.path.join(os.path.dirname(stop), 'icon.png')})
        time.sleep(0.05)
    elif mode == 'every icon':
        if not held:
            for i in range(100):
                notify('icon %d' % i, hints={'image-path': os.path.join(os.path.dirname(stop), 'icon.png')})
        time.sleep(0.05)
    elif mode == 'portal':
        said.update(portal_attack())
        time.sleep(0.05)
    elif mode == 'texts':
        big = 'x' * 16384
        said['texts'] = notify(big, big, big, [x for i in range(16) for x in ('k%d' % i, big)],
                               {'x-kde-origin-name': big})
    else:
        for n in (16, 17):
            said['actions %d' % n] = notify(actions=actions(n))
        for n in (64, 65):
            said['key %d' % n] = notify(actions=['k' * n, 'Label'])
            said['hints %d' % n] = notify(hints={'h%d' % i: dbus.Boolean(True) for i in range(n)})
        for n in (255, 256):
            said['desktop-entry %d' % n] = notify(hints={'desktop-entry': 'd' * n})
    if not said.get('going'):
        said['going'] = 'yes'
        print('going', flush=True)
for id in held:
    server.CloseNotification(id)
for id in added:
    portal.RemoveNotification('org.example.Attacker', id)
for key in sorted(said):
    print(key + ':', said[key], flush=True)
)";

// Plain ASCII texts escape to themselves, so without an icon a notification writes at most
// 8 KiB of the list: its cut texts, 16 actions and its numbers. An icon adds at most 342 KiB.
constexpr std::size_t iconless_notification = 8 * 1024;
constexpr std::size_t icon = 342 * 1024;
constexpr std::size_t most_held = 100;

struct Attack {
    const char* name;
    const char* mode;
    std::vector<const char*> answers;
    std::size_t longest_line = most_held * iconless_notification;
    // A text the page shows once the attack's notifications stand, for those that send a burst.
    const char* standing = nullptr;
    // How soon a new notification reaches a page meanwhile, however fast it came unloaded. The
    // list the attack leaves is published whole on every change: a hundred held icons took up
    // to 1.5 s under twice the cores of load. A desktop held up by the attack answers only
    // once the attacker stops, 20 s on.
    std::chrono::milliseconds probe_within = 3s;
};
// How soon a new page is greeted meanwhile, however fast it was unloaded: its greeting carries
// the attack's list.
constexpr auto greeted_within = 3s;
// What the attacks may cost the compositor, over what it used idle.
constexpr std::size_t growth = 256u << 20;
constexpr std::size_t left_over = 64u << 20;
constexpr std::size_t more_threads = 4;

TEST(NotificationAttacksProgram, TextsAndCountsStayBoundedAndTheDesktopAnswers) {
    const std::vector<Attack> attacks = {
        {"texts past every limit, and more notifications than are held", "texts", {"texts: ok"}},
        {"icons as large as are taken", "icons", {}, most_held * (iconless_notification + icon)},
        // The latest icons fill the list's budget; the others go without.
        {"an icon as large as is taken on every notification held", "every icon", {},
         most_held * iconless_notification + list_icon_budget, R"("summary":"icon 99")", 10s},
        {"one past each count",
         "counts",
         {"actions 16: ok", "actions 17: org.freedesktop.DBus.Error.InvalidArgs", "key 64: ok",
          "key 65: org.freedesktop.DBus.Error.InvalidArgs", "hints 64: ok",
          "hints 65: org.freedesktop.DBus.Error.InvalidArgs", "desktop-entry 255: ok",
          "desktop-entry 256: org.freedesktop.DBus.Error.InvalidArgs"}},
        {"the Notification portal: one past each count, and more than an app may hold",
         "portal",
         {"portal texts: ok", "portal buttons 16: ok", "portal buttons 17: org.freedesktop.DBus.Error.InvalidArgs",
          "portal id 64: ok", "portal id 65: org.freedesktop.DBus.Error.InvalidArgs", "portal action 64: ok",
          "portal action 65: org.freedesktop.DBus.Error.InvalidArgs", "portal target 4096: ok",
          "portal target 4097: org.freedesktop.DBus.Error.InvalidArgs",
          // texts, buttons 16, the 64-byte id, action 64 and target 4096 are held already.
          "portal held: 27 more, then org.freedesktop.DBus.Error.LimitsExceeded"}},
    };

    dbus::testing::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();
    ASSERT_TRUE(compositor.log_shows("this desktop is the notification server")) << compositor.log();
    testing::put(folder.at("attacker.py"), attacker);
    std::string icon_file = "\x89PNG\r\n\x1a\n";
    while (icon_file.size() < 262144) icon_file += static_cast<char>(icon_file.size() * 7919 % 251);
    testing::put(folder.at("icon.png"), icon_file);
    const std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    const auto idle = testing::use_of(compositor.pid());
    ASSERT_TRUE(idle);
    testing::PageReader reader(page);
    auto prober = dbus::Connection::open(dbus::Bus::Session, "prober");
    ASSERT_TRUE(prober);
    // The probes below, taken before any attack: what "at once" is on this machine now.
    const velmora::testing::Promptness greeting_promptness([&] { return testing::greeting_time(compositor); });
    const velmora::testing::Promptness shown_promptness = [&] {
        ChromePage other(compositor.chrome_socket());
        other.greet_as_a_shell();
        testing::PageReader fresh(other);
        int take = 0;
        return velmora::testing::Promptness(
            [&] { return testing::notification_time(fresh, *prober, "unloaded" + std::to_string(++take)); });
    }();

    int round = 0;
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        ++round;
        const std::string stop = folder.at("stop" + std::to_string(round));
        const std::string said = folder.at("said" + std::to_string(round));
        testing::UseSampler sampler(compositor.pid());
        if (attack.standing) reader.want(attack.standing);
        const pid_t attacking =
            testing::spawn_client({"/usr/bin/python3", folder.at("attacker.py"), attack.mode, stop}, environment, said);
        ASSERT_GT(attacking, 0);
        // A burst of a hundred large icons is a minute's work on a machine under full load.
        ASSERT_TRUE(velmora::testing::eventually(
            [&] { return testing::contents(said).find("going") != std::string::npos; }, 90s))
            << testing::contents(said);
        // A page that reconnects to a standing list is what the greeting is timed for.
        if (attack.standing) {
            EXPECT_TRUE(velmora::testing::eventually([&] { return reader.seen(attack.standing); }));
        }

        // A shell page that comes now is greeted at once, with a list no longer than the others get.
        {
            ChromePage other(compositor.chrome_socket());
            std::vector<std::string> greeting;
            const auto greeted = velmora::testing::time_of([&] {
                other.say(R"({"type":"hello","protocol_version":1})");
                greeting = other.greeting();
            });
            EXPECT_LT(greeted, greeting_promptness.bound(greeted_within)) << greeting_promptness.unloaded().count() << " ms unloaded";
            ASSERT_FALSE(greeting.empty());
            for (const std::string& line : greeting) {
                if (testing::type_of(line) != "notifications") continue;
                EXPECT_LE(line.size(), attack.longest_line);
            }
            // A new notification reaches it at once too. Timed on this page, not the first one,
            // whose own backlog of whole lists is how fast the test reads, not the desktop.
            testing::PageReader fresh(other);
            EXPECT_LT(testing::notification_time(fresh, *prober, "probe" + std::to_string(round)),
                      shown_promptness.bound(attack.probe_within))
                << shown_promptness.unloaded().count() << " ms unloaded";
        }

        testing::put(stop, "");
        // Closing a hundred held icons publishes a hundred whole lists: minutes under a sanitizer.
        testing::detail::reap(attacking, 4 * velmora::testing::patience);
        const std::string answers = testing::contents(said);
        for (const char* answer : attack.answers) EXPECT_NE(answers.find(answer), std::string::npos) << answers;
        // Every line the attack caused is in before this one.
        testing::notification_time(reader, *prober, "settled" + std::to_string(round));
        const testing::Use peak = sampler.peak();
        if (!velmora::testing::instrumented) {
            EXPECT_LE(peak.rss, idle->rss + growth);
        }
        EXPECT_LE(peak.threads, idle->threads + more_threads);
        EXPECT_LE(reader.longest("notifications"), attack.longest_line);
        if (!velmora::testing::instrumented) {
            EXPECT_TRUE(velmora::testing::eventually([&] {
                const auto now = testing::use_of(compositor.pid());
                return now && now->rss <= idle->rss + left_over;
            })) << testing::use_of(compositor.pid())->rss;
        }
    }
}

}  // namespace
}  // namespace velmora::compositor
