// The RemoteDesktop portal: sessions, the user's grant and its restore tokens, and the orders
// its notifications queue for the event loop, read here off the order channel.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "portals/order_tap.hpp"
#include "portals/portal_bus.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"
#include "velmora/json/io.hpp"

namespace velmora::compositor::testing {
namespace {

using ::testing::ElementsAre;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Answer = protocol::PortalAnswer;

constexpr const char* remote = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr const char* app = "org.example.Remote";
constexpr const char* invalid = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* failed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* denied = "org.freedesktop.DBus.Error.AccessDenied";

struct RemotePortal {
    // The service is built from `slot`, so `slot` must stay declared above `service`: members are
    // initialized in declaration order, and `tap` comes before both.
    explicit RemotePortal(bool takes_input = true) : service(with_slot(slot)) {
        if (takes_input) attach();
    }
    // Fills the slot with an Eis built on the tap's Eis, so input orders can be read off the tap.
    // Until this runs, Start and ConnectToEIS answer "the desktop takes no input yet".
    void attach() { ASSERT_TRUE(slot->fill(std::make_shared<eis::Eis>(*tap.eis))); }

    Result<dbus::Message, dbus::Error> call(const std::string& member, dbus::Body body) {
        return service.call(remote, member, std::move(body));
    }
    // Each CreateSession must answer response code 0. Creating a handle that already exists
    // replaces its record, and the replace test relies on that.
    void create(const std::string& handle) {
        const auto made = call("CreateSession", dbus::pack(ObjectPath{"/r/create"}, ObjectPath{handle}, std::string(app), VariantMap{}));
        ASSERT_TRUE(made.ok()) << made.error().text();
        EXPECT_EQ(std::get<0>(*made->read<std::uint32_t, VariantMap>()), 0u);
    }
    // Only checks that the call succeeded, not its response code. The record's fields are read
    // from the backend's sessions map instead.
    void select(const std::string& handle, VariantMap options) {
        const auto selected = call("SelectDevices", dbus::pack(ObjectPath{"/r/select"}, ObjectPath{handle}, std::string(app), options));
        ASSERT_TRUE(selected.ok()) << selected.error().text();
    }
    // Start blocks until the dialog is answered, so it runs as a future. Each call gets its own
    // request path from the pre-increment of `starts`: /r/start/1, /r/start/2, and so on.
    std::future<Result<dbus::Message, dbus::Error>> starting(const std::string& handle, const std::string& app_id = app) {
        return calling(service, remote, "Start",
                       dbus::pack(ObjectPath{"/r/start/" + std::to_string(++starts)}, ObjectPath{handle}, app_id,
                                  std::string(""), VariantMap{}));
    }
    // The one open dialog's record, once it is shown.
    protocol::PortalRequest dialog() {
        // Waits up to twenty seconds for exactly one dialog. If none shows, a default-built
        // request is returned, so a following answer goes to no real dialog and the test fails on
        // its reply.
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
        const auto shown = service.shown();
        return shown.empty() ? protocol::PortalRequest{} : shown[0];
    }
    // Blocks on the future. A failed call yields code 99, which can never match the 0, 1 or 2 the
    // tests expect.
    static std::tuple<std::uint32_t, VariantMap> reply(std::future<Result<dbus::Message, dbus::Error>>& call) {
        const auto answered = call.get();
        EXPECT_TRUE(answered.ok()) << answered.error().text();
        if (!answered) return {99, {}};
        return *answered->read<std::uint32_t, VariantMap>();
    }
    // Starts a created session, the user allowing `devices`.
    std::tuple<std::uint32_t, VariantMap> start(const std::string& handle, protocol::Devices devices, bool clipboard = false) {
        // The Start call must already be pending before dialog() waits; otherwise no dialog exists
        // to answer.
        auto started = starting(handle);
        service.portals->answer(dialog().id, Answer::RemoteDesktop{devices, clipboard});
        return reply(started);
    }
    Result<dbus::Message, dbus::Error> close(const std::string& handle) {
        // Close goes to the session interface at the handle's own path, with an empty body.
        return service.call(portals::session_interface_name, "Close", {}, handle);
    }
    // The grants file lives under the service's state home. Its contents are compared as exact
    // JSON strings.
    std::string grants_file() { return service.home.at("state") + "/velmora/remote-desktop.json"; }

    // Receives the orders the portal queues for the event loop. Its settled() returns the orders
    // queued since the last read, so each check sees only the newest ones.
    OrderTap tap;
    std::shared_ptr<OnceSlot<eis::Eis>> slot = std::make_shared<OnceSlot<eis::Eis>>();
    PortalService service;
    // Counts Start calls so every request path differs.
    int starts = 0;
};

// Keyboard, pointer and touchscreen, in that order. As bits they are 1, 2 and 4, so all three make
// 7, and {true, true, false} makes 3.
const protocol::Devices all{true, true, true};

// Version 2 and device types 7 are published, and Set on Version must fail. The introspection text
// has to document the axis numbering used by NotifyPointerAxisDiscrete.
TEST(RemoteDesktop, ShowsItsVersionAndDeviceTypes) {
    RemotePortal portal(false);
    EXPECT_EQ(portal.service.properties(remote),
              (VariantMap{{"AvailableDeviceTypes", Variant(std::uint32_t{7})}, {"Version", Variant(std::uint32_t{2})}}));
    EXPECT_FALSE(portal.service
                     .call("org.freedesktop.DBus.Properties", "Set",
                           dbus::pack(std::string(remote), std::string("Version"), Variant::boxed(Variant(std::uint32_t{3}))))
                     .ok());
    EXPECT_NE(portal.service.introspected(remote).find("`axis` 0 is vertical and 1 horizontal; each step is one wheel click."),
              std::string::npos);
}

// Each case recreates /s/1 and first selects an "old" token. A case whose restore_data is rejected
// must therefore leave the token empty rather than keep the old one.
TEST(RemoteDesktop, SelectDevicesKeepsOnlyWhatItsOptionsSay) {
    RemotePortal portal(false);
    // Builds restore_data as vendor, version and a boxed token. Only "velmora", version 1, a
    // string token and exactly these three fields are accepted, as the cases show.
    const auto restore = [](Variant vendor, Variant version, Variant token) {
        return Variant::structure({std::move(vendor), std::move(version), Variant::boxed(std::move(token))});
    };
    struct Case {
        const char* what;
        VariantMap options;
        protocol::Devices wanted;
        std::uint32_t persist_mode;
        std::optional<std::string> token;
    };
    // types 8 has no known bit, so nothing is wanted. Signed types and signed persist_mode are
    // ignored, leaving all devices wanted and persist mode 0.
    const Case cases[] = {
        {"types 2", {{"types", Variant(std::uint32_t{2})}}, {false, true, false}, 0, {}},
        {"types 8: only known bits", {{"types", Variant(std::uint32_t{8})}}, {false, false, false}, 0, {}},
        {"signed types: unchanged", {{"types", Variant(std::int32_t{1})}, {"persist_mode", Variant(std::int32_t{2})}}, all, 0, {}},
        {"persist and token",
         {{"persist_mode", Variant(std::uint32_t{2})}, {"restore_data", restore(Variant("velmora"), Variant(std::uint32_t{1}), Variant("abc"))}},
         all, 2, "abc"},
        {"version 2", {{"restore_data", restore(Variant("velmora"), Variant(std::uint32_t{2}), Variant("abc"))}}, all, 0, {}},
        {"another vendor", {{"restore_data", restore(Variant("other"), Variant(std::uint32_t{1}), Variant("abc"))}}, all, 0, {}},
        {"a number for a token", {{"restore_data", restore(Variant("velmora"), Variant(std::uint32_t{1}), Variant(42))}}, all, 0, {}},
        {"four fields",
         {{"restore_data", Variant::structure({Variant("velmora"), Variant(std::uint32_t{1}), Variant::boxed(Variant("abc")), Variant(1)})}},
         all, 0, {}},
    };
    for (const auto& c : cases) {
        portal.create("/s/1");
        // A token stored before is cleared by a select that brings none.
        portal.select("/s/1", {{"restore_data", restore(Variant("velmora"), Variant(std::uint32_t{1}), Variant("old"))}});
        portal.select("/s/1", c.options);
        // The backend's sessions map is read under its own lock, so the check never races the
        // service's handling of calls.
        auto& remotes = *portal.service.portals->backends().remotes;
        std::lock_guard hold(remotes.lock);
        // at() requires the record to exist; create() just made it.
        const portals::Remote& record = remotes.sessions.at("/s/1");
        EXPECT_EQ(record.wanted, c.wanted) << c.what;
        EXPECT_EQ(record.persist_mode, c.persist_mode) << c.what;
        EXPECT_EQ(record.restore_token, c.token) << c.what;
    }
    // An unknown session is an argument error, not a failure.
    expect_error(portal.call("SelectDevices", dbus::pack(ObjectPath{"/r"}, ObjectPath{"/s/none"}, std::string(app), VariantMap{})),
                 invalid, "no session /s/none");
}

TEST(RemoteDesktop, StartAsksForWhatWasSelectedAndListsTheSessionUntilItCloses) {
    RemotePortal portal;
    portal.create("/s/1");
    // types 3 is bits 1 and 2: keyboard and pointer, without the touchscreen.
    portal.select("/s/1", {{"types", Variant(std::uint32_t{3})}});
    auto started = portal.starting("/s/1");
    const auto dialog = portal.dialog();
    EXPECT_EQ(dialog.app_id, app);
    // No clipboard was requested, so the dialog offers false for it.
    EXPECT_EQ(body_of<protocol::PortalKind::RemoteDesktop>(dialog), (protocol::RemoteDesktopDialog{{true, true, false}, false}));
    // The user allows more than was asked for: only what both say is granted.
    portal.service.portals->answer(dialog.id, Answer::RemoteDesktop{all, true});
    // devices 3 is the intersection of all three with keyboard and pointer. Clipboard true from
    // the user and false from the request gives false.
    EXPECT_EQ(RemotePortal::reply(started),
              (std::tuple<std::uint32_t, VariantMap>{0, {{"devices", Variant(std::uint32_t{3})}, {"clipboard_enabled", Variant(false)}}}));
    // A started session is listed as capturing under its app, with the devices it was granted.
    const auto listed = portal.service.capturing();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].app_id, app);
    EXPECT_EQ(listed[0].kind, protocol::CapturingKind(protocol::CapturingKind::RemoteDesktop{{true, true, false}, false}));

    ASSERT_TRUE(portal.close("/s/1").ok());
    // The first session to start got input key 0, so closing it queues "end 0".
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 0"});
    EXPECT_TRUE(portal.service.capturing().empty());
    // After Close the handle is unknown, so a notification meets the session check as an argument
    // error.
    expect_error(portal.call("NotifyPointerMotion", dbus::pack(ObjectPath{"/s/1"}, VariantMap{}, 1.0, 1.0)), invalid,
                 "no session /s/1");
}

TEST(RemoteDesktop, StartAnswersTheUsersRefusals) {
    RemotePortal portal;
    portal.create("/s/1");
    auto cancelled = portal.starting("/s/1");
    portal.service.portals->answer(portal.dialog().id, Answer::Canceled{});
    // Canceled answers response code 1 and Refused answers 2, both with empty results.
    EXPECT_EQ(RemotePortal::reply(cancelled), (std::tuple<std::uint32_t, VariantMap>{1, {}}));
    // The next dialog() expects exactly one shown dialog, so the cancelled one must leave first.
    ASSERT_TRUE(eventually([&] { return portal.service.shown().empty(); }));
    auto refused = portal.starting("/s/1");
    portal.service.portals->answer(portal.dialog().id, Answer::Refused{});
    EXPECT_EQ(RemotePortal::reply(refused), (std::tuple<std::uint32_t, VariantMap>{2, {}}));
    // Start on an unknown handle errors at once, without showing a dialog.
    auto nobody = portal.starting("/s/none");
    expect_error(nobody.get(), invalid, "no session /s/none");
    EXPECT_TRUE(portal.service.capturing().empty());
    // A refusal starts no input, so nothing is queued or listed.
    EXPECT_TRUE(portal.tap.settled().empty());
}

// A token is accepted only as exactly 32 lowercase hexadecimal characters.
bool is_token(const std::string& token) {
    return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Returns an empty string unless restore_data is a velmora version 1 triple whose third field
// holds a string.
std::string token_of(const VariantMap& results) {
    const auto data = results.at("restore_data").as<std::tuple<std::string, std::uint32_t, Variant>>();
    if (!data || std::get<0>(*data) != "velmora" || std::get<1>(*data) != 1) return "";
    return std::get<2>(*data).as<std::string>().value_or("");
}

// Options for a session that recalls `token`: the persist mode, plus restore_data in the form
// SelectDevices accepts.
VariantMap restoring(const std::string& token, std::uint32_t persist_mode) {
    return {{"persist_mode", Variant(persist_mode)},
            {"restore_data", Variant::structure({Variant("velmora"), Variant(std::uint32_t{1}), Variant::boxed(Variant(token))})}};
}

TEST(RemoteDesktop, ASavedGrantStartsAgainWithoutAskingAndIsHandedOnUnderANewToken) {
    RemotePortal portal;
    portal.create("/s/1");
    portal.select("/s/1", {{"persist_mode", Variant(std::uint32_t{2})}});
    // Pointer only, so devices is 2. Persist mode 2 must be echoed back in the results.
    const auto [code, results] = portal.start("/s/1", {false, true, false});
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(results.at("persist_mode"), Variant(std::uint32_t{2}));
    const std::string first = token_of(results);
    ASSERT_TRUE(is_token(first)) << first;
    // The file maps the token to the app, the clipboard flag and the devices, with keys in
    // alphabetical order.
    EXPECT_EQ(contents(portal.grants_file()),
              "{\"" + first + "\":{\"app_id\":\"org.example.Remote\",\"clipboard\":false,\"devices\":{\"keyboard\":false,\"pointer\":true,\"touchscreen\":false}}}");

    // Another application's call shows the dialog and leaves the grant in place.
    portal.create("/s/other");
    // A token presented by another app id is not honoured. A dialog is shown, and the cancel
    // answers 1.
    portal.select("/s/other", restoring(first, 2));
    auto other = portal.starting("/s/other", "org.example.Other");
    portal.service.portals->answer(portal.dialog().id, Answer::Canceled{});
    EXPECT_EQ(std::get<0>(RemotePortal::reply(other)), 1u);
    EXPECT_NE(contents(portal.grants_file()).find(first), std::string::npos);

    // Persist mode 3 saves like 2; the old token is used up.
    portal.create("/s/2");
    // No dialog is answered here. The reply only arrives because the saved grant is used without
    // asking, and a shown dialog would leave the future waiting.
    portal.select("/s/2", restoring(first, 3));
    auto again = portal.starting("/s/2");
    const auto [code2, results2] = RemotePortal::reply(again);
    ASSERT_EQ(code2, 0u);
    EXPECT_EQ(results2.at("devices"), Variant(std::uint32_t{2}));
    EXPECT_EQ(results2.at("persist_mode"), Variant(std::uint32_t{3}));
    const std::string second = token_of(results2);
    EXPECT_TRUE(is_token(second) && second != first) << second;
    // The used token is removed from the file and the new one written in its place.
    const std::string saved = contents(portal.grants_file());
    EXPECT_EQ(saved.find(first), std::string::npos);
    EXPECT_NE(saved.find(second), std::string::npos);

    // A grant kept for this run only never reaches the file, and recalling it without
    // persisting leaves no token.
    portal.create("/s/3");
    // Persist mode 1 restores the grant, but the new grant is kept only in memory. The file ends
    // as an empty object because the second token was used up.
    portal.select("/s/3", restoring(second, 1));
    auto kept = portal.starting("/s/3");
    const std::string third = token_of(std::get<1>(RemotePortal::reply(kept)));
    EXPECT_EQ(contents(portal.grants_file()), "{}");
    portal.create("/s/4");
    // With persist mode 0 the run-only grant is still recalled. The results then carry neither
    // persist_mode nor restore_data, only devices and clipboard.
    portal.select("/s/4", restoring(third, 0));
    auto last = portal.starting("/s/4");
    EXPECT_EQ(RemotePortal::reply(last),
              (std::tuple<std::uint32_t, VariantMap>{0, {{"devices", Variant(std::uint32_t{2})}, {"clipboard_enabled", Variant(false)}}}));
    // None of the recalled starts showed a dialog.
    EXPECT_TRUE(portal.service.shown().empty());
}

TEST(RemoteDesktop, AStartBeforeTheDesktopTakesInputKeepsTheGrantItRecalled) {
    RemotePortal portal(false);
    // Puts a grant straight into the token store and saves it to the file: keyboard only, with the
    // clipboard, for this app.
    portal.service.portals->backends().tokens->with([](portals::Tokens& tokens) {
        tokens.saved_grants["00112233445566778899aabbccddeeff"] = {app, {true, false, false}, true};
        tokens.save();
    });
    portal.create("/s/1");
    portal.select("/s/1", restoring("00112233445566778899aabbccddeeff", 0));
    auto early = portal.starting("/s/1");
    // Without input the recalled grant cannot start, but it must stay in the file.
    expect_error(early.get(), failed, "the desktop takes no input yet");
    // The file still holds the token, so the failed Start did not use it up.
    EXPECT_NE(contents(portal.grants_file()).find("00112233445566778899aabbccddeeff"), std::string::npos);

    // Asked without a token, the user's answer cannot be used either.
    auto asked = portal.starting("/s/1");
    // The answer comes back, but Start still fails for lack of input, and nothing is listed.
    portal.service.portals->answer(portal.dialog().id, Answer::RemoteDesktop{all, false});
    expect_error(asked.get(), failed, "the desktop takes no input yet");
    EXPECT_TRUE(portal.service.capturing().empty());

    portal.attach();
    // The second Start showed a dialog, so the record no longer held the token. It is selected
    // again after attaching.
    portal.select("/s/1", restoring("00112233445566778899aabbccddeeff", 0));
    auto ready = portal.starting("/s/1");
    // The saved grant gives devices 1 (keyboard) and clipboard true, without a dialog.
    EXPECT_EQ(RemotePortal::reply(ready),
              (std::tuple<std::uint32_t, VariantMap>{0, {{"devices", Variant(std::uint32_t{1})}, {"clipboard_enabled", Variant(true)}}}));
    // Persist mode 0 does not save again, so the used token leaves the file empty.
    EXPECT_EQ(contents(portal.grants_file()), "{}");
}

TEST(RemoteDesktop, NotificationsCheckInOrderAndQueueTheirOrders) {
    RemotePortal portal;
    portal.create("/s/new");
    portal.create("/s/keys");
    portal.create("/s/all");
    // Input keys follow start order: /s/keys gets 0 and /s/all gets 1.
    ASSERT_EQ(std::get<0>(portal.start("/s/keys", {true, false, false})), 0u);  // key 0
    // Waits for the first dialog to go before the second Start, since dialog() expects exactly
    // one.
    ASSERT_TRUE(eventually([&] { return portal.service.shown().empty(); }));
    ASSERT_EQ(std::get<0>(portal.start("/s/all", all)), 0u);  // key 1
    // /s/new is created but never started, and /s/none was never created.
    const ObjectPath none{"/s/none"}, fresh{"/s/new"}, keys{"/s/keys"}, every{"/s/all"};
    const VariantMap no{};
    const VariantMap finish{{"finish", Variant(true)}};
    const std::string not_started = "session /s/new has not started";
    const std::string not_granted = "the session was not granted this device";
    struct Case {
        const char* member;
        dbus::Body body;
        const char* error;  // none: success
        std::string said;   // the error's text, or the order queued
    };
    // The first failing check decides the error. Button codes up to 767 are accepted and 768 is
    // not, and an axis of 2 is rejected because only 0 and 1 exist. Absolute motion and touch down
    // or motion name a stream, and this session has none, so even stream 0 or the largest uint32
    // fails. Touch up names no stream and passes. For keys and buttons, state 1 is a press, while
    // states 2 and 3 both come out as release. A discrete step is 120 per click and is printed
    // horizontal then vertical. For example, axis 1 with 20000000 steps gives 2400000000, which is
    // clamped to 2147483647; axis 0 with -20000000 steps is clamped to -2147483648.
    const std::vector<Case> cases = {
        // Arguments are checked before the session.
        {"NotifyPointerButton", dbus::pack(none, no, std::int32_t{-1}, std::uint32_t{1}), invalid, "no button -1"},
        {"NotifyPointerAxisDiscrete", dbus::pack(none, no, std::uint32_t{2}, std::int32_t{1}), invalid, "no axis 2"},
        {"NotifyKeyboardKeycode", dbus::pack(none, no, std::int32_t{-1}, std::uint32_t{1}), invalid, "no key -1"},
        {"NotifyKeyboardKeysym", dbus::pack(none, no, std::int32_t{-5}, std::uint32_t{1}), invalid, "no keysym -5"},
        // Past the last Linux input code nothing is a key or a button.
        {"NotifyPointerButton", dbus::pack(every, no, std::int32_t{768}, std::uint32_t{1}), invalid, "no button 768"},
        {"NotifyKeyboardKeycode", dbus::pack(keys, no, std::int32_t{785000}, std::uint32_t{1}), invalid, "no key 785000"},
        // Then the session: known, started, granted the device.
        {"NotifyPointerMotion", dbus::pack(none, no, 1.0, 2.0), invalid, "no session /s/none"},
        {"NotifyTouchUp", dbus::pack(none, no, std::uint32_t{0}), invalid, "no session /s/none"},
        {"NotifyPointerMotion", dbus::pack(fresh, no, 1.0, 2.0), failed, not_started},
        {"NotifyKeyboardKeysym", dbus::pack(fresh, no, std::int32_t{65}, std::uint32_t{1}), failed, not_started},
        {"NotifyPointerMotionAbsolute", dbus::pack(fresh, no, std::uint32_t{0}, 1.0, 1.0), failed, not_started},
        {"NotifyPointerMotion", dbus::pack(keys, no, 1.0, 2.0), denied, not_granted},
        {"NotifyPointerMotionAbsolute", dbus::pack(keys, no, std::uint32_t{0}, 1.0, 1.0), denied, not_granted},
        {"NotifyTouchDown", dbus::pack(keys, no, std::uint32_t{0}, std::uint32_t{0}, 1.0, 1.0), denied, not_granted},
        {"NotifyTouchUp", dbus::pack(keys, no, std::uint32_t{0}), denied, not_granted},
        // A stream is never one this session shares.
        {"NotifyPointerMotionAbsolute", dbus::pack(every, no, std::uint32_t{0}, 1.0, 1.0), invalid,
         "no stream 0: this session shares no screen"},
        {"NotifyTouchDown", dbus::pack(every, no, std::uint32_t{7}, std::uint32_t{1}, 1.0, 1.0), invalid,
         "no stream 7: this session shares no screen"},
        {"NotifyTouchMotion", dbus::pack(every, no, std::uint32_t{4294967295u}, std::uint32_t{1}, 1.0, 1.0), invalid,
         "no stream 4294967295: this session shares no screen"},
        // Accepted: one order each under the session's key.
        {"NotifyKeyboardKeycode", dbus::pack(keys, no, std::int32_t{30}, std::uint32_t{1}), nullptr, "0 key 30 press"},
        {"NotifyKeyboardKeycode", dbus::pack(keys, no, std::int32_t{30}, std::uint32_t{2}), nullptr, "0 key 30 release"},
        {"NotifyKeyboardKeycode", dbus::pack(keys, no, std::int32_t{767}, std::uint32_t{1}), nullptr, "0 key 767 press"},
        {"NotifyKeyboardKeysym", dbus::pack(keys, no, std::int32_t{65}, std::uint32_t{1}), nullptr, "0 keysym 65 press"},
        {"NotifyPointerMotion", dbus::pack(every, no, 1.5, -2.0), nullptr, "1 motion 1.5 -2"},
        {"NotifyPointerMotion", dbus::pack(every, no, 0.0, 0.0), nullptr, "1 motion 0 0"},
        {"NotifyPointerButton", dbus::pack(every, no, std::int32_t{272}, std::uint32_t{1}), nullptr, "1 button 272 press"},
        {"NotifyPointerButton", dbus::pack(every, no, std::int32_t{272}, std::uint32_t{3}), nullptr, "1 button 272 release"},
        {"NotifyPointerButton", dbus::pack(every, no, std::int32_t{767}, std::uint32_t{1}), nullptr, "1 button 767 press"},
        {"NotifyPointerAxis", dbus::pack(every, finish, 0.0, 10.5), nullptr, "1 axis 0 10.5"},
        {"NotifyPointerAxisDiscrete", dbus::pack(every, no, std::uint32_t{0}, std::int32_t{1}), nullptr, "1 discrete 0 120"},
        {"NotifyPointerAxisDiscrete", dbus::pack(every, no, std::uint32_t{1}, std::int32_t{20000000}), nullptr,
         "1 discrete 2147483647 0"},
        {"NotifyPointerAxisDiscrete", dbus::pack(every, no, std::uint32_t{0}, std::int32_t{-20000000}), nullptr,
         "1 discrete 0 -2147483648"},
        {"NotifyTouchUp", dbus::pack(every, no, std::uint32_t{3}), nullptr, "1 touch up 3"},
    };
    // A rejected call must queue nothing. An accepted call must queue exactly its one order, read
    // right after it.
    for (const auto& c : cases) {
        const auto answered = portal.call(c.member, c.body);
        if (c.error != nullptr) {
            expect_error(answered, c.error, c.said);
            EXPECT_TRUE(portal.tap.settled().empty()) << c.member << ": " << c.said;
        } else {
            EXPECT_TRUE(answered.ok()) << c.member << ": " << answered.error().text();
            EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{c.said}) << c.member;
        }
    }
}

TEST(RemoteDesktop, ClosingAStartedSessionLetsGoOfItsInputAndItsPastes) {
    RemotePortal portal;
    // Listens for the session interface's Closed signal from the start, so signals from both
    // closes below would be heard.
    Heard closed(portal.service.client, rule(portals::session_interface_name, "Closed"));
    portal.create("/s/1");
    ASSERT_EQ(std::get<0>(portal.start("/s/1", all, false)), 0u);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    OwnedFd reading(ends[0]);
    // Hands the pipe's write end to the transfers store under /s/1, as a pending paste would be.
    portal.service.portals->backends().transfers->hold("/s/1", OwnedFd(ends[1]));

    ASSERT_TRUE(portal.close("/s/1").ok());
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 0"});
    EXPECT_TRUE(portal.service.capturing().empty());
    EXPECT_EQ(portal.service.portals->backends().transfers->held(), 0u);
    char byte = 0;
    // read() returning 0 is end of file: the held write end was closed and nothing was written.
    EXPECT_EQ(::read(reading.get(), &byte, 1), 0);  // the paste's pipe is closed
    {
        auto& remotes = *portal.service.portals->backends().remotes;
        std::lock_guard hold(remotes.lock);
        EXPECT_TRUE(remotes.sessions.empty());
    }
    // The application closed it: no Closed signal. The shell's stop below emits one.
    portal.create("/s/2");
    ASSERT_EQ(std::get<0>(portal.start("/s/2", all)), 0u);
    const auto listed = portal.service.capturing();
    ASSERT_EQ(listed.size(), 1u);
    // Stops the cast by its listed id, as the shell does.
    EXPECT_TRUE(portal.service.portals->stop(listed[0].id));
    ASSERT_TRUE(closed.count_reaches(1));
    EXPECT_EQ(closed.messages()[0].path, "/s/2");
    EXPECT_EQ(closed.messages().size(), 1u);
    // /s/2 started second and has input key 1. Keys are not reused after /s/1's close.
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 1"});
    auto& remotes = *portal.service.portals->backends().remotes;
    std::lock_guard hold(remotes.lock);
    EXPECT_TRUE(remotes.sessions.empty());
}

TEST(RemoteDesktop, ASessionReplacedOrClosedDuringItsDialogEndsWhatItBegan) {
    RemotePortal portal;
    portal.create("/s/1");
    ASSERT_EQ(std::get<0>(portal.start("/s/1", all)), 0u);
    // Created again under the same handle: the started record goes, the call still answers 0.
    portal.create("/s/1");
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 0"});
    EXPECT_TRUE(portal.service.capturing().empty());
    // The new record exists but has not started, so the error is a failure rather than an unknown
    // session.
    expect_error(portal.call("NotifyPointerMotion", dbus::pack(ObjectPath{"/s/1"}, VariantMap{}, 1.0, 1.0)), failed,
                 "session /s/1 has not started");

    auto started = portal.starting("/s/1");
    const auto dialog = portal.dialog();
    // Closed while the dialog is still open. The answer after it must still not leave input
    // running.
    ASSERT_TRUE(portal.close("/s/1").ok());
    portal.service.portals->answer(dialog.id, Answer::RemoteDesktop{all, false});
    // The caller gets the unknown-session error, the key 1 begun for the answer ends at once, and
    // nothing stays listed.
    expect_error(started.get(), invalid, "no session /s/1");
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 1"});
    EXPECT_TRUE(portal.service.capturing().empty());
}

TEST(RemoteDesktop, ConnectToEisOpensOneClientPerCallForTheGrantedDevices) {
    RemotePortal portal(false);
    const auto connect = [&](const char* handle) {
        return portal.call("ConnectToEIS", dbus::pack(ObjectPath{handle}, std::string(app), VariantMap{}));
    };
    // The input check comes first, so even an unknown session reports missing input.
    expect_error(connect("/s/none"), failed, "the desktop takes no input yet");
    portal.attach();
    expect_error(connect("/s/none"), invalid, "no session /s/none");
    portal.create("/s/1");
    // A created but unstarted session is a failure, not an unknown one.
    expect_error(connect("/s/1"), failed, "session /s/1 has not started");
    ASSERT_EQ(std::get<0>(portal.start("/s/1", {.keyboard = true})), 0u);  // input key 0
    portal.create("/s/2");
    // A pointer grant opens as pointer plus absolute pointer, as the second open order shows.
    ASSERT_EQ(std::get<0>(portal.start("/s/2", {.pointer = true, .touchscreen = true})), 0u);  // input key 1

    // The caller's end is a blocking stream socket; the loop's end went with the order.
    const auto first = connect("/s/1");
    ASSERT_TRUE(first.ok()) << first.error().text();
    const dbus::UnixFd socket = std::get<0>(*first->read<dbus::UnixFd>());
    int type = 0;
    socklen_t size = sizeof type;
    ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_TYPE, &type, &size), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    EXPECT_EQ(::fcntl(socket.get(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(connect("/s/2").ok());
    ASSERT_TRUE(connect("/s/1").ok());
    // Each ConnectToEIS takes the next input key in call order: 2, 3, then 4. Every client is
    // opened nonblocking on the loop's side.
    EXPECT_THAT(portal.tap.settled(), ElementsAre("open 2 keyboard nonblocking", "open 3 pointer absolute touchscreen nonblocking",
                                                  "open 4 keyboard nonblocking"));

    // The session's end ends its input, then its clients in the order they came.
    ASSERT_TRUE(portal.close("/s/1").ok());
    // Client 3 belongs to /s/2 and is not ended.
    EXPECT_THAT(portal.tap.collect(3), ElementsAre("end 0", "end 2", "end 4"));
}

TEST(RemoteDesktop, AnApplicationDrivesThePointerThroughTheFrontEnd) {
    RemotePortal portal;
    portal.service.start_frontend();
    // Front-end calls answer with a request path. The result arrives later as a Response signal on
    // that path, which response_at finds.
    Heard responses(portal.service.client, rule("org.freedesktop.portal.Request", "Response"));
    const std::string front = "org.freedesktop.portal.RemoteDesktop";
    // Reads the request path from the front end's reply, or an empty string after a failure.
    const auto request_of = [](const Result<dbus::Message, dbus::Error>& made) {
        EXPECT_TRUE(made.ok()) << made.error().text();
        return made ? std::get<0>(*made->read<ObjectPath>()).value : std::string();
    };
    const auto created = request_of(portal.service.through(
        front, "CreateSession", dbus::pack(VariantMap{{"handle_token", Variant("c1")}, {"session_handle_token", Variant("s1")}})));
    const auto made = response_at(responses, created);
    ASSERT_TRUE(made && std::get<0>(*made) == 0u);
    // The front end names the session in the CreateSession response; later calls use that handle.
    const ObjectPath session{*std::get<1>(*made).at("session_handle").as<std::string>()};

    const auto selected = request_of(portal.service.through(
        front, "SelectDevices",
        dbus::pack(session, VariantMap{{"handle_token", Variant("d1")}, {"types", Variant(std::uint32_t{3})}})));
    const auto chose = response_at(responses, selected);
    ASSERT_TRUE(chose && std::get<0>(*chose) == 0u);

    const auto started = request_of(portal.service.through(
        front, "Start", dbus::pack(session, std::string(""), VariantMap{{"handle_token", Variant("t1")}})));
    // The user allows everything, but only the selected keyboard and pointer are granted: devices
    // 3.
    portal.service.portals->answer(portal.dialog().id, Answer::RemoteDesktop{all, false});
    const auto granted = response_at(responses, started);
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(std::get<0>(*granted), 0u);
    EXPECT_EQ(std::get<1>(*granted).at("devices"), Variant(std::uint32_t{3}));

    // This portal's only started session has input key 0, so both orders carry 0.
    ASSERT_TRUE(portal.service.through(front, "NotifyPointerMotion", dbus::pack(session, VariantMap{}, 3.0, 4.0)).ok());
    ASSERT_TRUE(portal.service.through(front, "NotifyKeyboardKeycode",
                                       dbus::pack(session, VariantMap{}, std::int32_t{30}, std::uint32_t{1}))
                    .ok());
    // The front end answers before the backend has queued the orders.
    EXPECT_EQ(portal.tap.collect(2), (std::vector<std::string>{"0 motion 3 4", "0 key 30 press"}));

    ASSERT_TRUE(portal.service.through("org.freedesktop.portal.Session", "Close", {}, session.value).ok());
    // The front end closes the backend's session on its own time; the input ends before the listing.
    EXPECT_TRUE(eventually([&] { return portal.service.capturing().empty(); }));
    // Only the input's end is queued once the listing has emptied.
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 0"});
}

}  // namespace
}  // namespace velmora::compositor::testing
