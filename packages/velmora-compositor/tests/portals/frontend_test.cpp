// Applications' calls through the real portal front end, routed here by the installed
// description.
#include <gtest/gtest.h>

#include <string>

#include "portals/portal_bus.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;

// Reads one setting through the front end, then changes the theme and expects exactly one
// SettingChanged signal per namespace, checked in a fixed order.
TEST(PortalFrontend, SettingsAreReadAndFollowedThroughTheFrontEnd) {
    PortalService service;
    service.start_frontend();
    // Read takes a namespace and a key. In the appearance namespace, 1 means prefer dark and 2
    // means prefer light, so the starting scheme read here is dark.
    const auto read = service.through("org.freedesktop.portal.Settings", "Read",
                                      dbus::pack(std::string("org.freedesktop.appearance"), std::string("color-scheme")));
    ASSERT_TRUE(read.ok()) << read.error().text();
    // The front end wraps the backend's answer once more.
    EXPECT_EQ(std::get<0>(*read->read<Variant>()), Variant::boxed(Variant(std::uint32_t{1})));

    // The listener is set up before the theme is told, so signals sent right after the change
    // cannot slip past unmatched.
    Heard changed(service.client, rule("org.freedesktop.portal.Settings", "SettingChanged"));
    service.portals->tell(told::Scheme{config::ThemeMode::light});
    // The checks below use messages()[0] and [1], so they rely on the appearance signal arriving
    // before the GNOME interface one.
    ASSERT_TRUE(changed.count_reaches(2));
    const auto said = changed.messages();
    using Said = std::tuple<std::string, std::string, Variant>;
    EXPECT_EQ(*(said[0].read<std::string, std::string, Variant>()),
              (Said{"org.freedesktop.appearance", "color-scheme", Variant(std::uint32_t{2})}));
    EXPECT_EQ(*(said[1].read<std::string, std::string, Variant>()),
              (Said{"org.gnome.desktop.interface", "color-scheme", Variant("prefer-light")}));
}

// An inhibition made by an application cannot be dismissed from the shell's side; only the
// application's Close on its request ends it.
TEST(PortalFrontend, AnInhibitionLastsUntilItsApplicationClosesIt) {
    PortalService service;
    service.start_frontend();
    // The arguments are the parent window, the flags and the options. The handle_token picks the
    // request path that comes back in the reply.
    const auto made = service.through(
        "org.freedesktop.portal.Inhibit", "Inhibit",
        dbus::pack(std::string(""), std::uint32_t{7}, VariantMap{{"reason", Variant("a long copy")}, {"handle_token", Variant("t1")}}));
    ASSERT_TRUE(made.ok()) << made.error().text();
    // This request object path is later the target of Close, which ends the inhibition.
    const std::string request = std::get<0>(*made->read<ObjectPath>()).value;
    // The shell item appears asynchronously, so the test polls instead of checking once.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    // The item's kind is a variant wrapper, so it is cast to its Alternatives base before std::get
    // can pick the Inhibit body.
    EXPECT_EQ(std::get<protocol::PortalKind::Inhibit>(static_cast<const protocol::portal_kind::Alternatives&>(item.kind))
                  .body.reason,
              "a long copy");
    // A Canceled answer does not fit an inhibition and is refused with DoesNotFit. The item stays
    // shown, which the next line checks.
    EXPECT_EQ(service.portals->answer(item.id, protocol::PortalAnswer::Canceled{}), Portals::Refusal::DoesNotFit);
    EXPECT_EQ(service.shown().size(), 1u);

    // Close goes to the Request interface, and the fourth argument of through is the object path
    // it is sent to.
    ASSERT_TRUE(service.through("org.freedesktop.portal.Request", "Close", {}, request).ok());
    EXPECT_TRUE(eventually([&] { return service.shown().empty(); }));
}

TEST(PortalFrontend, AMonitorHearsTheDeskLock) {
    PortalService service;
    service.start_frontend();
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    Heard states(service.client, rule("org.freedesktop.portal.Inhibit", "StateChanged"));
    // CreateMonitor answers in a Response signal rather than in the method reply, so the responses
    // listener must exist before the call.
    const auto made = service.through(
        "org.freedesktop.portal.Inhibit", "CreateMonitor",
        dbus::pack(std::string(""), VariantMap{{"handle_token", Variant("m1")}, {"session_handle_token", Variant("s1")}}));
    ASSERT_TRUE(made.ok()) << made.error().text();
    ASSERT_TRUE(responses.count_reaches(1));
    const auto [response, results] = *responses.messages()[0].read<std::uint32_t, VariantMap>();
    // Response code 0 means success. The session handle to match signals against comes only in the
    // results map.
    ASSERT_EQ(response, 0u);
    const std::string session = *results.at("session_handle").as<std::string>();

    // Turning the screensaver on should reach the monitor as StateChanged on the session created
    // above.
    service.portals->tell(told::Screensaver{true});
    ASSERT_TRUE(states.count_reaches(1));
    const auto [handle, state] = *states.messages()[0].read<ObjectPath, VariantMap>();
    EXPECT_EQ(handle.value, session);
    EXPECT_EQ(state.at("screensaver-active"), Variant(true));
    // session-state 1 is the Inhibit interface's running state, which stays unchanged while only
    // the screensaver turns on.
    EXPECT_EQ(state.at("session-state"), Variant(std::uint32_t{1}));
}

TEST(PortalFrontend, AFileIsOpenedThroughTheShellsChooser) {
    PortalService service;
    service.start_frontend();
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    // open sends OpenFile with a fresh token and waits up to 20 seconds for the dialog. It returns
    // the request path, or an empty string if the call failed, so later lookups fail instead of
    // crashing.
    const auto open = [&](const std::string& token) {
        const auto made = service.through("org.freedesktop.portal.FileChooser", "OpenFile",
                                          dbus::pack(std::string(""), std::string("Open a Letter"),
                                                     VariantMap{{"handle_token", Variant(token)}}));
        EXPECT_TRUE(made.ok()) << (made ? "" : made.error().text());
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
        return made ? std::get<0>(*made->read<ObjectPath>()).value : std::string();
    };
    // answer replies to the first shown item with the chosen paths and no other choices.
    const auto answer = [&](std::vector<std::string> paths) {
        service.portals->answer(service.shown().at(0).id,
                                protocol::PortalAnswer::FileChooser{{std::move(paths), {}, std::nullopt}});
    };

    const std::string first = open("f1");
    const auto item = service.shown().at(0);
    EXPECT_EQ(item.app_id, "");
    const auto dialog = body_of<protocol::PortalKind::FileChooser>(item);
    EXPECT_EQ(dialog.mode, protocol::FileChooserMode::Open);
    EXPECT_EQ(dialog.title, "Open a Letter");
    // The dialog is expected to start in the test service's home folder.
    EXPECT_EQ(dialog.home, service.home.path().string());
    // A space, a hash and a percent sign are each percent-encoded in the URI, as %20, %23 and %25.
    answer({"/tmp/a b#%.txt"});
    const auto chosen = response_at(responses, first);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(std::get<0>(*chosen), 0u);
    EXPECT_EQ(std::get<1>(*chosen).at("uris"), Variant::of(std::vector<std::string>{"file:///tmp/a%20b%23%25.txt"}));

    const std::string second = open("f2");
    // A relative path is not turned into a URI; the request ends with response code 2.
    answer({"tmp/a.txt"});
    const auto refused = response_at(responses, second);
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<0>(*refused), 2u);

    // The third request is closed while its dialog is still up, and that must take the dialog off
    // the shell.
    const std::string third = open("f3");
    ASSERT_TRUE(service.through("org.freedesktop.portal.Request", "Close", {}, third).ok());
    EXPECT_TRUE(eventually([&] { return service.shown().empty(); }, std::chrono::seconds(20)));
}

TEST(PortalFrontend, FilesAreSavedThroughTheShellsChooser) {
    PortalService service;
    service.start_frontend();
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    // bytes turns text into a byte-array variant, the form these file options take.
    const auto bytes = [](std::string_view text) { return Variant::byte_array({text.begin(), text.end()}); };
    // save waits for the dialog and copies its body before answering, since the item is gone
    // afterwards. It returns that body and the response's results, or an empty map if no response
    // came.
    const auto save = [&](const char* method, VariantMap options, std::vector<std::string> answer) {
        const auto made = service.through("org.freedesktop.portal.FileChooser", method,
                                          dbus::pack(std::string(""), std::string("Save"), options));
        EXPECT_TRUE(made.ok()) << (made ? "" : made.error().text());
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
        const auto dialog = body_of<protocol::PortalKind::FileChooser>(service.shown().at(0));
        service.portals->answer(service.shown().at(0).id,
                                protocol::PortalAnswer::FileChooser{{std::move(answer), {}, std::nullopt}});
        const auto said = made ? response_at(responses, std::get<0>(*made->read<ObjectPath>()).value) : std::nullopt;
        EXPECT_TRUE(said);
        return std::pair(dialog, said ? std::get<1>(*said) : VariantMap{});
    };

    // current_file is sent with its trailing NUL: 18 characters plus one makes 19 bytes. The
    // dialog splits it into folder "/home/u" and name "report.pdf".
    const auto [one, saved] = save("SaveFile",
                                   {{"handle_token", Variant("s1")},
                                    {"current_file", bytes(std::string("/home/u/report.pdf\0", 19))}},
                                   {"/home/u/report 2.pdf"});
    EXPECT_EQ(one.mode, protocol::FileChooserMode::Save);
    EXPECT_EQ(one.current_folder, "/home/u");
    EXPECT_EQ(one.current_name, "report.pdf");
    EXPECT_EQ(saved.at("uris"), Variant::of(std::vector<std::string>{"file:///home/u/report%202.pdf"}));

    const auto [several, both] = save("SaveFiles",
                                      {{"handle_token", Variant("s2")},
                                       {"files", Variant::array("ay", {bytes("a.txt"), bytes("b.txt")})}},
                                      {"/x/"});
    EXPECT_EQ(several.mode, protocol::FileChooserMode::SaveFiles);
    EXPECT_EQ(several.files, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(both.at("uris"), Variant::of(std::vector<std::string>{"file:///x/a.txt", "file:///x/b.txt"}));
}

TEST(PortalFrontend, AWallpaperIsSetAfterTheFrontEndsOwnQuestion) {
    PortalService service;
    service.start_frontend();
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    // The picture must exist as a real file under home, since its contents are compared after it
    // is set.
    const std::string picture = service.home.at("hill.png");
    put(picture, "a hill");
    const auto made = service.through(
        "org.freedesktop.portal.Wallpaper", "SetWallpaperURI",
        dbus::pack(std::string(""), "file://" + picture,
                   VariantMap{{"handle_token", Variant("w1")}, {"set-on", Variant("background")}}));
    ASSERT_TRUE(made.ok()) << made.error().text();
    const std::string handle = std::get<0>(*made->read<ObjectPath>()).value;

    // Without a preview the front end asks by itself first.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)))
        << contents(service.home.at("frontend.log"));
    const auto question = service.shown().at(0);
    // On failure, the whole item is printed as JSON to show which kind came up instead.
    ASSERT_TRUE(std::holds_alternative<protocol::PortalKind::Access>(question.kind)) << json::to_string(question);
    EXPECT_EQ(body_of<protocol::PortalKind::Access>(question).title, "Allow Applications to Set Backgrounds?");
    // Granting access is enough for the front end to go on and set the wallpaper without any
    // further dialog.
    service.portals->answer(question.id, protocol::PortalAnswer::Access{});

    const auto said = response_at(responses, handle);
    ASSERT_TRUE(said);
    EXPECT_EQ(std::get<0>(*said), 0u);
    EXPECT_TRUE(service.shown().empty());
    const auto shown = service.wallpapers();
    // Two wallpaper entries are expected, and the one set here is at index 1.
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_TRUE(shown[1].background);
    // set-on was "background", so only the background is set and the lockscreen stays unset.
    EXPECT_EQ(shown[1].lockscreen, std::nullopt);
    // The stored background path is checked by its contents, not against the picture's path, and
    // the state file records that same stored path.
    EXPECT_EQ(contents(*shown[1].background), "a hill");
    EXPECT_EQ(contents(service.home.at("state/velmora/wallpaper/wallpaper.json")),
              "{\"background\":\"" + *shown[1].background + "\"}");
}

}  // namespace
}  // namespace velmora::compositor::testing
