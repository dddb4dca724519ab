/*
 * Drives NotificationServer over a private D-Bus session bus, both through direct calls and
 * through real programs such as gdbus and notify-send. Each test's server hands its published
 * lists, launches and portal actions to a shared Seen, and the fixture's client connection records
 * every signal of the Notifications interface. Tests then call Notify or CloseNotification, or act
 * as the shell through invoke, reply and dismiss. They check the newest published list and the
 * signals in order. The fixture subscribes in SetUp before any test calls start, so signals caused
 * by the first call are already heard.
 */
#include "velmora/compositor/notifications/notification_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/temp_folder.hpp"
#include "velmora/compositor/portals/notification.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/log.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using dbus::testing::eventually;
using velmora::testing::patience;
using dbus::testing::PrivateBus;
using dbus::testing::run_program;
using host::portal_notifications::Button;
using host::portal_notifications::Invoked;

// One signal as the client heard it: its member, its first argument as an id, and its second
// argument as text. Defaulted equality lets whole expected sequences be compared at once.
struct Heard {
    std::string member;
    std::uint32_t id = 0;
    std::string text;  // the second argument: reason or string
    bool operator==(const Heard&) const = default;
};

// Makes a failing comparison print readable values, such as NotificationClosed(1, 1).
std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << heard.member << "(" << heard.id << ", " << heard.text << ")";
}

// What the server's listener, launcher and portal listener were handed, and the signals
// a listening client heard.
struct Seen {
    // Guards every vector below. The callbacks append under it, and the accessors copy under it,
    // so a test reads a snapshot without racing them.
    std::mutex lock;
    // Every list handed to the server's listener, oldest first.
    std::vector<std::vector<protocol::Notification>> published;
    // The command and activation token of each launcher call.
    std::vector<std::pair<std::vector<std::string>, std::string>> launched;
    std::vector<std::pair<Invoked, std::string>> portal;
    std::vector<Heard> signals;

    // Returns an empty list before anything is published, so tests can search the result without
    // checking first.
    std::vector<protocol::Notification> last() {
        std::lock_guard hold(lock);
        return published.empty() ? std::vector<protocol::Notification>{} : published.back();
    }
    // Tests compare this count before and after a call to see how many lists the call published.
    std::size_t publications() {
        std::lock_guard hold(lock);
        return published.size();
    }
    std::vector<Heard> heard() {
        std::lock_guard hold(lock);
        return signals;
    }
};

// Members are destroyed in reverse order of declaration, so the server goes first, then the
// subscription, and the client and bus last.
class NotificationBus : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable points the server's own session connections at the private bus, so it must
        // be set before start.
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // The callback captures the shared_ptr by value, so Seen stays alive for as long as the
        // subscription may call it.
        auto subscribed = client.subscribe(
            "type='signal',interface='org.freedesktop.Notifications'", [seen = seen](const dbus::Message& message) {
                std::string text;
                // NotificationClosed carries two uint32 values, id and reason, so the reason
                // becomes the text, for example "1".
                if (auto reason = message.read<std::uint32_t, std::uint32_t>()) text = std::to_string(std::get<1>(*reason));
                // Signals whose second value is a string, such as ActionInvoked, give that string
                // as the text.
                if (auto words = message.read<std::uint32_t, std::string>()) text = std::get<1>(*words);
                std::lock_guard hold(seen->lock);
                // The id is 0 when the body is empty or its first value is not a uint32.
                const std::uint32_t id = message.body.empty() ? 0 : message.body.front().as<std::uint32_t>().value_or(0);
                seen->signals.push_back({message.member, id, text});
            });
        ASSERT_TRUE(subscribed.ok());
        // The subscription is kept in the fixture so it lasts for the whole test.
        subscription.emplace(std::move(subscribed).value());
    }

    // The server searches folder/share for data files and takes an optional icon theme. The
    // launcher only records what it was asked to run, so nothing is started.
    void start(std::optional<std::string> theme = std::nullopt) {
        server.emplace(std::vector<std::filesystem::path>{folder.path() / "share"}, std::move(theme),
                       [seen = seen](std::vector<std::string> command, std::string token) {
                           std::lock_guard hold(seen->lock);
                           seen->launched.emplace_back(std::move(command), std::move(token));
                       });
        server->listen([seen = seen](std::vector<protocol::Notification> list) {
            std::lock_guard hold(seen->lock);
            seen->published.push_back(std::move(list));
        });
        // The server takes its bus name asynchronously. Waiting for an owner ensures that calls
        // made right after start reach it.
        ASSERT_TRUE(eventually([&] { return dbus::testing::has_owner(client, notifications::bus_name); }));
    }

    // Sends Notify with app "App", no icon, summary "Summary", body "Body" and timeout -1. A
    // replaces of 0 asks for a new id. The call returns the id, or 0 on failure, and a failure is
    // also recorded as a test failure.
    std::uint32_t notify(dbus::Connection& from, dbus::VariantMap hints = {}, std::vector<std::string> actions = {},
                         std::uint32_t replaces = 0) {
        auto reply = from.call({notifications::bus_name, notifications::object_path, notifications::interface_name,
                                "Notify",
                                dbus::pack(std::string("App"), replaces, std::string(""), std::string("Summary"),
                                           std::string("Body"), actions, hints, std::int32_t{-1})});
        EXPECT_TRUE(reply.ok()) << reply.error().text();
        return reply ? std::get<0>(*reply->read<std::uint32_t>()) : 0;
    }
    std::uint32_t notify(dbus::VariantMap hints = {}, std::vector<std::string> actions = {}) {
        return notify(client, std::move(hints), std::move(actions));
    }

    // Looks the id up in the newest published list. The pointer points into a thread_local copy,
    // so it stays valid only until the next call on this thread. That is why each condition calls
    // shown again before reading fields.
    const protocol::Notification* shown(std::uint32_t id) {
        static thread_local std::vector<protocol::Notification> list;
        list = seen->last();
        for (const auto& notification : list)
            if (notification.id == id) return &notification;
        return nullptr;
    }

    PrivateBus bus;
    testing::TempFolder folder;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    dbus::Connection client = bus.connect();
    std::optional<dbus::Subscription> subscription;
    std::optional<NotificationServer> server;
};

// Builds the image-data hint: width, height, rowstride width*4, alpha, 8 bits per sample, 4
// channels, then the bytes. For example, a 1x1 image takes 4 bytes with rowstride 4.
dbus::Variant image_data(std::int32_t width, std::int32_t height, std::string bytes) {
    return dbus::Variant::structure({dbus::Variant(width), dbus::Variant(height), dbus::Variant(width * 4),
                                     dbus::Variant(true), dbus::Variant(std::int32_t{8}), dbus::Variant(std::int32_t{4}),
                                     dbus::Variant::byte_array(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))});
}

// Strips the data URL prefix and decodes the rest. The result is an empty string when decoding
// fails.
std::string png_of(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    auto bytes = host::base64::decoded(url.substr(prefix.size()));
    return bytes ? *bytes : "";
}

// Checks the replies seen by real clients, then checks that the introspection XML documents each
// method. The comment must stand directly before its method, with no other method between.
TEST_F(NotificationBus, TheServerDescribesItselfToRealClients) {
    start();
    const auto info = run_program({"gdbus", "call", "--session", "--dest", notifications::bus_name, "--object-path",
                                   notifications::object_path, "--method",
                                   "org.freedesktop.Notifications.GetServerInformation"});
    EXPECT_EQ(info.out, "('Velmora', 'Velmora', '0.0.0', '1.2')\n");
    const auto capabilities = run_program({"gdbus", "call", "--session", "--dest", notifications::bus_name,
                                           "--object-path", notifications::object_path, "--method",
                                           "org.freedesktop.Notifications.GetCapabilities"});
    EXPECT_EQ(capabilities.out,
              "(['actions', 'body', 'icon-static', 'inline-reply', 'persistence', 'x-kde-origin-name'],)\n");
    auto xml = client.call({notifications::bus_name, notifications::object_path,
                            "org.freedesktop.DBus.Introspectable", "Introspect", {}});
    ASSERT_TRUE(xml.ok());
    const std::string text = std::get<0>(*xml->read<std::string>());
    for (const auto& [comment, method] : std::vector<std::pair<std::string, std::string>>{
             {" Store and publish a notification and return its id. A notification\n evicted to make room is reported "
              "as expired.",
              "Notify"},
             {" The application closing its notification. Closing one already gone\n emits nothing.", "CloseNotification"},
             {" Name, vendor, version and the notification protocol's version.", "GetServerInformation"}}) {
        const auto at = text.find("<!--" + comment);
        ASSERT_NE(at, std::string::npos) << comment;
        // The first "<method" after the comment must be the named method, so a comment attached to
        // a neighbour fails.
        EXPECT_EQ(text.find("<method", at), text.find("<method name=\"" + method + "\"", at)) << method;
    }
    // Mismatched arguments are refused and store nothing.
    auto wrong = client.call({notifications::bus_name, notifications::object_path, notifications::interface_name,
                              "Notify", dbus::pack(std::string("only one"))});
    EXPECT_FALSE(wrong.ok());
    // Nothing was published at all, not even an empty list.
    EXPECT_TRUE(seen->last().empty());
}

TEST_F(NotificationBus, NotifySendIsStoredPublishedAndReplaced) {
    start();
    // -p makes notify-send print the id it was given. The first id of a fresh server is 1.
    const auto first = run_program({"notify-send", "-p", "-u", "low", "-a", "App", "Sum", "Body"});
    EXPECT_EQ(first.out, "1\n");
    const auto* shown_first = shown(1);
    ASSERT_NE(shown_first, nullptr);
    EXPECT_EQ(shown_first->app_name, "App");
    EXPECT_EQ(shown_first->summary, "Sum");
    EXPECT_EQ(shown_first->urgency, protocol::Urgency::Low);
    // Replacing id 1 keeps the id and the list's length, and only the summary changes.
    EXPECT_EQ(run_program({"notify-send", "-p", "-r", "1", "Again"}).out, "1\n");
    ASSERT_EQ(seen->last().size(), 1u);
    EXPECT_EQ(seen->last().front().summary, "Again");
}

// `notify-send -r` goes out with the icon it replaces until its own is drawn, so the shell never
// shows it iconless in between; one whose icon comes to nothing then drops the old one.
TEST_F(NotificationBus, AReplacementKeepsItsPredecessorsIconUntilItsOwnIsDrawn) {
    start();
    // Writes a file that starts with the PNG signature and is filled with a different byte per
    // name, so the two icons encode differently.
    const auto picture = [&](const std::string& name, char fill) {
        testing::put(folder.at(name), "\x89PNG\r\n\x1a\n" + std::string(64, fill));
        return folder.at(name);
    };
    const std::string first = picture("first.png", 'a'), second = picture("second.png", 'b');
    const auto icon_of = [&](const protocol::Notification& shown) {
        return shown.icon ? std::optional<std::string>(shown.icon->str()) : std::nullopt;
    };
    const auto icon_now = [&]() -> std::optional<std::string> {
        const auto* shown_now = shown(1);
        return shown_now ? icon_of(*shown_now) : std::nullopt;
    };
    ASSERT_EQ(run_program({"notify-send", "-p", "-i", first, "First"}).out, "1\n");
    ASSERT_TRUE(eventually([&] { return icon_now().has_value(); }));
    const std::string first_icon = *icon_now();
    // The publications from here on are the ones the two replacements cause.
    const std::size_t drawn_at = seen->publications();

    ASSERT_EQ(run_program({"notify-send", "-p", "-r", "1", "-i", second, "Second"}).out, "1\n");
    ASSERT_TRUE(eventually([&] { return icon_now() && *icon_now() != first_icon; }));
    const std::string second_icon = *icon_now();
    // The icon name resolves nowhere, so this replacement ends with no icon at all.
    ASSERT_EQ(run_program({"notify-send", "-p", "-r", "1", "-i", "no-such-icon-anywhere", "Third"}).out, "1\n");
    ASSERT_TRUE(eventually([&] { return shown(1) != nullptr && shown(1)->summary == "Third" && !icon_now(); }));

    // The lock is held while the test walks published directly, since the server may still append.
    std::lock_guard hold(seen->lock);
    std::vector<std::pair<std::string, std::optional<std::string>>> went_out;
    // Consecutive identical (summary, icon) pairs are collapsed, so only the changes remain. Each
    // replacement must first go out with the icon before it, then with its own, or with none.
    for (std::size_t at = drawn_at; at < seen->published.size(); ++at) {
        ASSERT_EQ(seen->published[at].size(), 1u);
        const auto& shown_then = seen->published[at].front();
        if (went_out.empty() || went_out.back() != std::pair{shown_then.summary, icon_of(shown_then)})
            went_out.emplace_back(shown_then.summary, icon_of(shown_then));
    }
    EXPECT_EQ(went_out, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                            {"Second", first_icon}, {"Second", second_icon}, {"Third", second_icon}, {"Third", std::nullopt}}));
}

TEST_F(NotificationBus, HintsOfTheWrongTypeAreAbsentAndImagesBecomePngs) {
    start();
    const auto iconed = [&](std::uint32_t id) {
        return eventually([&] { return shown(id) != nullptr && shown(id)->icon.has_value(); });
    };
    // A single RGBA pixel.
    const auto one = notify({{"image-data", image_data(1, 1, std::string("\x11\x22\x33\xff", 4))}});
    ASSERT_TRUE(iconed(one));
    const std::string png = png_of(shown(one)->icon->str());
    // A one-pixel PNG has this exact size, and pngcheck must accept the file as valid.
    EXPECT_EQ(png.size(), 73u);
    const auto file = folder.path() / "one.png";
    std::ofstream(file, std::ios::binary) << png;
    EXPECT_EQ(run_program({"pngcheck", file.string()}).status, 0);

    const auto wide = notify({{"image-data", image_data(256, 64, std::string(256 * 64 * 4, '\x7f'))}});
    ASSERT_TRUE(iconed(wide));
    // Bytes 16 to 23 of a PNG are the IHDR width and height, big-endian: 0x80 is 128 and 0x20 is
    // 32. So 256x64 comes out as 128x32, keeping the 4:1 shape.
    EXPECT_EQ(png_of(shown(wide)->icon->str()).substr(16, 8), std::string("\0\0\0\x80\0\0\0\x20", 8));

    struct Case {
        dbus::VariantMap hints;
        bool icon;
        protocol::Urgency urgency;
    };
    const dbus::Variant short_struct = dbus::Variant::structure({dbus::Variant(std::int32_t{1}), dbus::Variant(std::int32_t{1})});
    // The cases cover the following: an urgency sent as uint32 instead of a byte is ignored, and
    // the byte 2 means Critical. A struct that is too short gives no icon, even when a valid
    // image_data hint comes with it. A valid icon_data gives an icon. A resident hint sent as a
    // string and an image_path sent as an int are ignored.
    const std::vector<Case> cases = {
        {{{"urgency", dbus::Variant(std::uint32_t{2})}}, false, protocol::Urgency::Normal},
        {{{"urgency", dbus::Variant(std::uint8_t{2})}}, false, protocol::Urgency::Critical},
        {{{"image-data", short_struct}}, false, protocol::Urgency::Normal},
        {{{"image-data", short_struct}, {"image_data", image_data(1, 1, "abcd")}}, false, protocol::Urgency::Normal},
        {{{"icon_data", image_data(1, 1, "abcd")}}, true, protocol::Urgency::Normal},
        {{{"resident", dbus::Variant("true")}, {"image_path", dbus::Variant(std::int32_t{1})}}, false,
         protocol::Urgency::Normal},
    };
    for (const Case& c : cases) {
        const auto id = notify(c.hints);
        ASSERT_NE(shown(id), nullptr);
        // An icon is drawn after Notify has replied, so a case that expects one waits for it.
        // Cases without an icon are checked at once.
        if (c.icon) {
            EXPECT_TRUE(iconed(id)) << id;
        }
        EXPECT_EQ(shown(id)->icon.has_value(), c.icon) << id;
        EXPECT_EQ(shown(id)->urgency, c.urgency) << id;
    }
}

TEST_F(NotificationBus, EvictionsAndClosingsAreSaidOnceAndBeforeTheReply) {
    start();
    // This fills the store's 100 places, with ids 1 to 100.
    for (int i = 0; i < 100; ++i) notify();
    // The 101st notification evicts id 1, and the signal carries reason 1, expired.
    EXPECT_EQ(notify(), 101u);
    // The signal was read before the reply, on the same connection.
    EXPECT_EQ(seen->heard(), (std::vector<Heard>{{"NotificationClosed", 1, "1"}}));

    auto close = [&](std::uint32_t id) {
        return client.call({notifications::bus_name, notifications::object_path, notifications::interface_name,
                            "CloseNotification", dbus::pack(id)});
    };
    const auto published_before = seen->publications();
    // Another process closes it, the way `dunstify -C` does; its sender then finds it gone.
    const auto other = run_program({"gdbus", "call", "--session", "--dest", notifications::bus_name, "--object-path",
                                    notifications::object_path, "--method",
                                    "org.freedesktop.Notifications.CloseNotification", "5"});
    EXPECT_EQ(other.status, 0) << other.out;
    EXPECT_EQ(shown(5), nullptr);
    // Closing an id that is already gone still succeeds.
    ASSERT_TRUE(close(5).ok());
    EXPECT_EQ(seen->publications(), published_before + 2);  // published even when nothing changed
    ASSERT_TRUE(eventually([&] { return seen->heard().size() == 2; }));
    // Reason 3 marks a close by CloseNotification. There is only one signal for id 5, because the
    // second close emits nothing.
    EXPECT_EQ(seen->heard().back(), (Heard{"NotificationClosed", 5, "3"}));
    // 101 were sent, minus id 1 evicted and id 5 closed, which leaves 99.
    EXPECT_EQ(seen->last().size(), 99u);
}

TEST_F(NotificationBus, AnInvokedActionReachesNotifySendWithItsToken) {
    start();
    // With -A, notify-send waits for an action before it exits, so it runs on another thread while
    // the test plays the shell.
    auto waiting = std::async(std::launch::async, [] { return run_program({"notify-send", "-A", "yes=Yes", "Question"}); });
    ASSERT_TRUE(eventually([&] { return shown(1) != nullptr; }));
    EXPECT_EQ(shown(1)->actions, (std::vector<protocol::NotificationAction>{{"yes", "Yes"}}));
    server->invoke(1, "yes", "token-1");
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get().out, "yes\n");
    ASSERT_TRUE(eventually([&] { return seen->heard().size() == 3; }));
    // Invoking sends the token before the action, then closes the notification with reason 2.
    EXPECT_EQ(seen->heard(), (std::vector<Heard>{{"ActivationToken", 1, "token-1"},
                                                 {"ActionInvoked", 1, "yes"},
                                                 {"NotificationClosed", 1, "2"}}));
    EXPECT_TRUE(seen->last().empty());
}

TEST_F(NotificationBus, RepliesDismissalsAndActionsNotOffered) {
    start();
    const dbus::VariantMap resident{{"resident", dbus::Variant(true)}};
    // Only notifications that offer "inline-reply" may be replied to.
    const auto replying = notify({}, {"inline-reply", "Reply"});
    const auto staying = notify(resident, {"inline-reply", "Reply", "open", "Open"});
    const auto plain = notify();
    // A reply to a notification that did not offer one, a reply to an unknown id, and "default" on
    // a notification offering no actions are all expected to emit nothing.
    server->reply(plain, "nobody asked");
    server->reply(99, "unknown");
    server->invoke(plain, "default", "t");
    server->reply(replying, "hi");
    server->reply(staying, "there");
    server->invoke(staying, "open", "t2");
    // Id 77 is unknown and adds no signal. Dismissing plain closes it with reason 2.
    server->dismiss({plain, 77});
    ASSERT_TRUE(eventually([&] { return seen->heard().size() == 6; }));
    // A reply closes an ordinary notification. A resident one stays after both the reply and the
    // action.
    EXPECT_EQ(seen->heard(), (std::vector<Heard>{{"NotificationReplied", replying, "hi"},
                                                 {"NotificationClosed", replying, "2"},
                                                 {"NotificationReplied", staying, "there"},
                                                 {"ActivationToken", staying, "t2"},
                                                 {"ActionInvoked", staying, "open"},
                                                 {"NotificationClosed", plain, "2"}}));
    ASSERT_EQ(seen->last().size(), 1u);
    EXPECT_EQ(seen->last().front().id, staying);
}

TEST_F(NotificationBus, AQuitApplicationIsStartedAgainFromItsDesktopEntry) {
    std::filesystem::create_directories(folder.path() / "share/applications");
    // "chat" has a desktop entry whose Exec line becomes the launch command. "gone" has none.
    testing::put(folder.at("share/applications/chat.desktop"), "[Desktop Entry]\nType=Application\nName=Chat\nExec=chat --new\n");
    start();
    const dbus::VariantMap chat{{"desktop-entry", dbus::Variant("chat")}};
    const dbus::VariantMap gone{{"desktop-entry", dbus::Variant("gone")}};
    std::uint32_t started = 0;
    std::uint32_t lost = 0;
    std::string sender;
    {
        dbus::Connection app = bus.connect();
        started = notify(app, chat, {"default", "Open"});
        lost = notify(app, gone, {"default", "Open"});
        sender = app.unique_name();
    }
    // The bus drops the closed connection on its own time; until then the application runs.
    ASSERT_TRUE(eventually([&] { return !dbus::testing::has_owner(client, sender); }));
    // The capture starts before the invokes, so the log line they cause is caught.
    log::Capture capture;
    server->invoke(started, "default", "tok");
    server->invoke(lost, "default", "tok2");
    ASSERT_TRUE(eventually([&] {
        for (const auto& event : capture.events())
            if (event.message == "a notification's application quit, and has no desktop entry to start it with") return true;
        return false;
    }));
    {
        std::lock_guard hold(seen->lock);
        ASSERT_EQ(seen->launched.size(), 1u);
        EXPECT_EQ(seen->launched[0].first, (std::vector<std::string>{"chat", "--new"}));
        EXPECT_EQ(seen->launched[0].second, "tok");
    }
    // No signals are sent to a sender that is gone. Both notifications are still removed from the
    // list.
    EXPECT_TRUE(seen->heard().empty());
    EXPECT_TRUE(seen->last().empty());
}

TEST_F(NotificationBus, PortalNotificationsShareTheStore) {
    start();
    const auto bus_one = notify();
    // There are 99 bus notifications in all, so the portal's first one fills the 100th place.
    for (int i = 1; i < 99; ++i) notify();
    host::notifications::Notify request;
    request.actions = {"default", "", "ok", "OK"};
    request.hints.urgency = 2;
    // Urgency 2 from the request becomes Critical. Among the buttons, "gone" does not name any of
    // the request's actions.
    const auto portal = server->add_from_portal(
        "org.app", "n1", request,
        {{"default", "app.open", dbus::Variant("target")}, {"ok", "app.ok", std::nullopt}, {"gone", "app.gone", std::nullopt}});
    EXPECT_EQ(shown(portal)->app_name, "org.app");
    EXPECT_EQ(shown(portal)->urgency, protocol::Urgency::Critical);
    // The 101st, from the portal, evicts the first bus notification: it is said to have expired.
    server->add_from_portal("org.app", "n2", request, {});
    ASSERT_TRUE(eventually([&] { return !seen->heard().empty(); }));
    EXPECT_EQ(seen->heard(), (std::vector<Heard>{{"NotificationClosed", bus_one, "1"}}));

    // Replacing by the portal's id keeps the store id.
    EXPECT_EQ(server->add_from_portal("org.app", "n1", request, {{"ok", "app.ok2", std::nullopt}}), portal);

    server->listen_for_portal_actions([seen = seen](Invoked invoked, std::string token) {
        std::lock_guard hold(seen->lock);
        seen->portal.emplace_back(std::move(invoked), std::move(token));
    });
    // A second portal listener is refused with InvariantBroken.
    EXPECT_THROW(server->listen_for_portal_actions([](Invoked, std::string) {}), InvariantBroken);
    log::Capture capture;
    // "nothing" is not offered, so it is only warned of. "ok" reaches the listener with the action
    // from n1's latest replacement.
    server->invoke(portal, "nothing", "t0");
    server->invoke(portal, "ok", "t1");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard hold(seen->lock);
        return !seen->portal.empty();
    }));
    {
        std::lock_guard hold(seen->lock);
        ASSERT_EQ(seen->portal.size(), 1u);
        EXPECT_EQ(seen->portal[0].first.app_id, "org.app");
        EXPECT_EQ(seen->portal[0].first.id, "n1");
        EXPECT_EQ(seen->portal[0].first.action, "app.ok2");
        EXPECT_EQ(seen->portal[0].second, "t1");
    }
    // The unknown action came first on the same thread, and was warned of.
    const auto events = capture.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const log::Captured& event) {
        return event.message == "an action on a notification that does not offer it" && event.level == log::Level::Warn;
    }));
    {
        std::lock_guard hold(server->store()->lock);
        EXPECT_EQ(server->store()->portal_records.size(), 1u);  // n2 keeps its record, n1's is gone
    }
    // The action taken on n1 removed it from the list.
    EXPECT_EQ(shown(portal), nullptr);
    EXPECT_TRUE(server->remove_from_portal("org.app", "n2"));
    const auto published = seen->publications();
    EXPECT_FALSE(server->remove_from_portal("org.app", "n2"));
    EXPECT_EQ(seen->publications(), published + 1);  // an unknown pair still restates the list
    // A bus client that takes a portal notification's id over is answered on the bus.
    const auto taken = server->add_from_portal("org.app", "n3", request, {{"ok", "app.ok", std::nullopt}});
    notify(client, {}, {"other", "Other"}, taken);
    server->invoke(taken, "other", "t3");
    ASSERT_TRUE(eventually([&] { return seen->heard().size() == 4; }));
    // The signals start with the earlier eviction, so the token comes second and the action third.
    EXPECT_EQ(seen->heard()[2], (Heard{"ActionInvoked", taken, "other"}));
    EXPECT_EQ(seen->heard()[1].member, "ActivationToken");
}

// Any bus caller may close a portal notification; the app's share then counts only what the
// shell still shows, and the records of what was closed go.
TEST_F(NotificationBus, PortalNotificationsClosedOnTheBusFreeTheirAppsShare) {
    start();
    std::vector<std::uint32_t> held;
    // This fills org.app's share; every add within the limit gets a nonzero id.
    for (std::size_t i = 0; i < portal_notifications_limit; ++i)
        held.push_back(server->add_from_portal("org.app", "n" + std::to_string(i), {}, {}));
    ASSERT_EQ(std::count(held.begin(), held.end(), 0u), 0);
    // A 0 id means the add was refused, because org.app's share is full.
    EXPECT_EQ(server->add_from_portal("org.app", "past", {}, {}), 0u);
    EXPECT_NE(server->add_from_portal("org.other", "n0", {}, {}), 0u);  // a share per app

    // The closes come from a connection that is neither the portal nor the app.
    dbus::Connection closer = bus.connect();
    for (const std::uint32_t id : held)
        ASSERT_TRUE(closer
                        .call({notifications::bus_name, notifications::object_path, notifications::interface_name,
                               "CloseNotification", dbus::pack(id)})
                        .ok());
    // Only org.other's notification is left.
    ASSERT_EQ(seen->last().size(), 1u);
    // Re-adding a closed pair and adding new ones fill the share again, to the same bound.
    EXPECT_NE(server->add_from_portal("org.app", "n0", {}, {}), 0u);
    for (std::size_t i = 1; i < portal_notifications_limit; ++i)
        EXPECT_NE(server->add_from_portal("org.app", "m" + std::to_string(i), {}, {}), 0u) << i;
    EXPECT_EQ(server->add_from_portal("org.app", "past", {}, {}), 0u);
    // The list holds org.app's full share again, plus org.other's one.
    EXPECT_EQ(seen->last().size(), portal_notifications_limit + 1);
    std::lock_guard hold(server->store()->lock);
    EXPECT_EQ(server->store()->portal_records.size(), portal_notifications_limit + 1);
}

TEST_F(NotificationBus, ARivalThatKeepsTheNameLeavesTheStoreWorking) {
    dbus::Connection rival = bus.connect();
    // DoNotQueue leaves the server no place in line for the name, so it cannot become the owner.
    ASSERT_TRUE(rival.request_name(notifications::bus_name, dbus::NameFlags::DoNotQueue).ok());
    log::Capture capture;
    server.emplace(std::vector<std::filesystem::path>{}, std::nullopt, [](auto, auto) {});
    ASSERT_TRUE(eventually([&] {
        for (const auto& event : capture.events())
            if (event.message == "this desktop is not the notification server; its applications' notifications will "
                                 "not be shown")
                return true;
        return false;
    }));
    int told = 0;
    // Without the name, dismiss and a portal add still publish to the listener, once each, and the
    // portal add gets the store's first id.
    server->listen([&told](auto) { ++told; });
    server->dismiss({1});
    EXPECT_EQ(server->add_from_portal("a", "b", {}, {}), 1u);
    EXPECT_EQ(told, 2);
}

// The portal service's side of the server: the default action and the buttons become the
// store's "default", "0", "1", ..., and a button used in the shell comes back by its name.
TEST_F(NotificationBus, ThePortalsSideNumbersButtonsAndHearsThemUsed) {
    start();
    // The default action becomes a click on the whole notification, not an action. The buttons are
    // keyed "0", "1" and so on in order, and Urgent becomes Critical.
    const auto portal_side = portals::portal_side_of(*server);
    portal_side->portal_listener([seen = seen](Invoked invoked, std::string token) {
        std::lock_guard hold(seen->lock);
        seen->portal.emplace_back(std::move(invoked), std::move(token));
    });
    namespace pn = host::portal_notifications;
    pn::PortalNotification notification;
    notification.title = "Title";
    notification.body = "Body";
    notification.default_action = pn::Action{"app.open", std::nullopt};
    notification.buttons = {{"Yes", "app.yes", dbus::Variant("y")}, {"No", "app.no", std::nullopt}};
    notification.priority = pn::Priority::Urgent;
    portal_side->add_from_portal("org.app", "n1", notification);
    ASSERT_TRUE(eventually([&] { return !seen->last().empty(); }));
    const protocol::Notification shown_now = seen->last().front();
    EXPECT_EQ(shown_now.app_name, "org.app");
    EXPECT_EQ(shown_now.summary, "Title");
    EXPECT_EQ(shown_now.urgency, protocol::Urgency::Critical);
    EXPECT_TRUE(shown_now.clickable);  // the default action is a click on the notification
    ASSERT_EQ(shown_now.actions.size(), 2u);
    EXPECT_EQ(shown_now.actions[0].key, "0");
    EXPECT_EQ(shown_now.actions[1].key, "1");

    // Key "0" is the first button, so the listener hears "app.yes" with that button's target "y".
    server->invoke(shown_now.id, "0", "t1");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard hold(seen->lock);
        return !seen->portal.empty();
    }));
    std::lock_guard hold(seen->lock);
    EXPECT_EQ(seen->portal[0].first.id, "n1");
    EXPECT_EQ(seen->portal[0].first.action, "app.yes");
    EXPECT_EQ(seen->portal[0].first.parameter, dbus::Variant("y"));
    EXPECT_EQ(seen->portal[0].second, "t1");
}

// An icon theme whose every lookup is slow: its index, just under the size taken, names
// thousands of folders and inherits many themes with the same index, each read and searched.
void plant_slow_theme(const std::filesystem::path& icons) {
    // The "slow" theme inherits t0 to t5. Each of these is a hard link to the same index, so every
    // theme in the chain reads a file of about 1 MiB without the disk holding six copies.
    constexpr int themes = 6;
    std::string index = "[Icon Theme]\nInherits=";
    for (int t = 0; t < themes; ++t) index += (t ? ",t" : "t") + std::to_string(t);
    std::string folders = "\nDirectories=";
    std::string sections;
    // The check comes before each folder is added, and each step adds far fewer than 64 bytes. So
    // the joined index ends just under 1 MiB.
    for (int d = 0; folders.size() + sections.size() + index.size() < (std::size_t{1} << 20) - 64; ++d) {
        const std::string name = "d" + std::to_string(d);
        folders += (d ? "," : "") + name;
        sections += "\n[" + name + "]\nSize=16\n";
    }
    index += folders + "\n" + sections;
    std::filesystem::create_directories(icons / "slow");
    testing::put((icons / "slow/index.theme").string(), index);
    for (int t = 0; t < themes; ++t) {
        std::filesystem::create_directories(icons / ("t" + std::to_string(t)));
        std::filesystem::create_hard_link(icons / "slow/index.theme", icons / ("t" + std::to_string(t)) / "index.theme");
    }
}

// The bus thread neither reads the icon theme nor makes icons: whatever the theme costs, Notify
// and GetCapabilities answer at once, the icon follows, and past the worker's queue notifications
// are shown without theirs, which is said once.
TEST_F(NotificationBus, ASlowIconThemeHoldsNoCall) {
    // The hicolor chat icon is the one the test waits to see after the slow chain has been
    // searched.
    plant_slow_theme(folder.path() / "share/icons");
    std::filesystem::create_directories(folder.path() / "share/icons/hicolor/32x32/apps");
    testing::put(folder.at("share/icons/hicolor/32x32/apps/chat.png"), "PNG-ish");
    start("slow");
    log::Capture capture;
    const auto notify_named = [&](const std::string& app_icon) {
        auto reply = client.call({notifications::bus_name, notifications::object_path, notifications::interface_name,
                                  "Notify",
                                  dbus::pack(std::string("App"), std::uint32_t{0}, app_icon, std::string("Summary"),
                                             std::string("Body"), std::vector<std::string>{}, dbus::VariantMap{},
                                             std::int32_t{-1})});
        EXPECT_TRUE(reply.ok());
        return reply ? std::get<0>(*reply->read<std::uint32_t>()) : 0;
    };
    // The lookup takes seconds: both calls are answered while it still runs.
    const std::uint32_t chat = notify_named("chat");
    ASSERT_NE(shown(chat), nullptr);
    EXPECT_FALSE(shown(chat)->icon.has_value()) << "Notify waited for the icon";
    EXPECT_TRUE(client.call({notifications::bus_name, notifications::object_path, notifications::interface_name,
                             "GetCapabilities", {}})
                    .ok());
    EXPECT_FALSE(shown(chat)->icon.has_value()) << "GetCapabilities waited for the icon";
    // Each lookup reads the whole slow chain: on a loaded machine that takes long.
    ASSERT_TRUE(eventually([&] { return shown(chat) != nullptr && shown(chat)->icon.has_value(); }, 4 * patience));
    EXPECT_TRUE(shown(chat)->icon->starts_with("data:image/png;base64,"));

    const auto refusals = [&] {
        const auto events = capture.events();
        return std::count_if(events.begin(), events.end(), [](const log::Captured& event) {
            return event.message == "a notification is shown without its icon: too many icons wait to be drawn";
        });
    };
    std::uint32_t last = 0;
    // most_drawings_waiting + 2 notifications whose icons are missing go past the worker's queue.
    // Every Notify must still reply at once, and the warning is logged once rather than per
    // notification.
    EXPECT_LT(velmora::testing::time_of([&] {
                  for (std::size_t i = 0; i <= notifications::most_drawings_waiting + 1; ++i)
                      last = notify_named("missing-" + std::to_string(i));
              }),
              velmora::testing::at_once);
    EXPECT_EQ(refusals(), 1);
    // The chat notification plus the most_drawings_waiting + 2 sent in the loop.
    EXPECT_EQ(seen->last().size(), notifications::most_drawings_waiting + 3);
    EXPECT_NE(last, 0u);
}

}  // namespace
}  // namespace velmora::compositor
