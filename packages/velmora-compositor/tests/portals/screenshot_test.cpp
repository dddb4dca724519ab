// Screenshots: the shots asked of a faked event loop, the frozen desk, picking, colours,
// saving, the Screenshot portal with its stored permission, and the shell's own screenshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "portals/fake_desk.hpp"
#include "portals/portal_bus.hpp"
#include "support/running_compositor.hpp"
#include "velmora/compositor/portals/screenshot.hpp"
#include "velmora/host/codecs/base64.hpp"

namespace velmora::compositor::testing {
namespace {

namespace fs = std::filesystem;
namespace screenshot = portals::screenshot;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Answer = protocol::PortalAnswer;
using Reply = std::tuple<std::uint32_t, VariantMap>;

constexpr const char* shots_interface = "org.freedesktop.impl.portal.Screenshot";

// 4 x 2: the top row red, green, blue, transparent; the bottom row white, half-grey, dark, black.
casting::shots::Desk known_desk() {
    // Each entry is one pixel's four bytes, row by row, so pixel (x, y) sits at index y * 4 + x.
    // The colour test reads (0, 0) as red from the bytes 0, 0, 255, which puts the colour bytes in
    // blue, green, red order with alpha last. Each colour byte is already multiplied by alpha.
    const std::array<std::array<std::uint8_t, 4>, 8> pixels{{{0, 0, 255, 255},
                                                             {0, 255, 0, 255},
                                                             {255, 0, 0, 255},
                                                             {0, 0, 0, 0},
                                                             {255, 255, 255, 255},
                                                             {64, 64, 64, 128},
                                                             {0, 128, 255, 255},
                                                             {0, 0, 0, 255}}};
    // The desk holds the painted 4 x 2 shot, one monitor area covering the whole shot, one listed
    // window w1, and the desk's extent. The frozen desk reports that extent back as its rect.
    return casting::shots::Desk{
        painted(4, 2, [&](std::uint32_t x, std::uint32_t y) { return pixels[y * 4 + x]; }),
        {protocol::ShotArea{"DP-1", "Main screen", protocol::ShotRect{0, 0, 4, 2}}},
        {protocol::ShotWindow{"w1", "Editor", "org.example.Editor"}},
        BufferRect{0, 0, 4, 2},
    };
}

bool png_is_sound(const fs::path& file) {
    // Relies on the pngcheck program: an exit status of 0 from its quiet mode is read as a sound
    // PNG, and any other status as unsound.
    return run_program({"pngcheck", "-q", file.string()}, {}).status == 0;
}

TEST(ScreenshotShots, ColoursAreStraightenedFromPremultipliedPixels) {
    const auto desk = known_desk();
    struct Case {
        std::uint32_t x, y;
        screenshot::Colour colour;
    };
    // Straightening divides each colour by alpha. (1, 1) holds 64 at alpha 128, and 64 / 128 gives
    // 0.5. (3, 0) has alpha 0 and comes out black instead of dividing by zero. (2, 1) is opaque,
    // so its 128 stays 128 / 255.
    for (const Case& c : {Case{0, 0, {1, 0, 0}}, Case{3, 0, {0, 0, 0}}, Case{0, 1, {1, 1, 1}},
                          Case{1, 1, {0.5, 0.5, 0.5}}, Case{2, 1, {1, 128.0 / 255, 0}}}) {
        const auto got = screenshot::colour_at(desk.shot, c.x, c.y);
        EXPECT_DOUBLE_EQ(got.red, c.colour.red) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(got.green, c.colour.green) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(got.blue, c.colour.blue) << c.x << "," << c.y;
    }
}

TEST(ScreenshotShots, TheFrozenDeskCarriesAPngOfTheDeskAndItsLists) {
    const auto desk = known_desk();
    // frozen turns the shot into a data URL whose base64 part must decode to exactly the bytes
    // host::screenshot::encode gives for the same shot. It carries the desk's size, its monitor
    // and window lists, and its extent alongside.
    const auto frozen = screenshot::frozen(desk);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(frozen.frame.starts_with(prefix));
    const auto png = host::base64::decoded(frozen.frame.substr(prefix.size()));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(*png, host::screenshot::encode(desk.shot));
    EXPECT_EQ(frozen.width, 4u);
    EXPECT_EQ(frozen.height, 2u);
    EXPECT_EQ(frozen.monitors, desk.monitors);
    EXPECT_EQ(frozen.windows, desk.windows);
    EXPECT_EQ(frozen.desk, (protocol::DeskRect{{0, 0}, {4, 2}}));
}

TEST(ScreenshotShots, PickingCutsAnAreaShootsAWindowOrHandsTheAnswerBack) {
    // The fake loop learns a 1 x 1 window under the id w1, so a window answer naming w1 has
    // something to shoot.
    FakeDesk loop(known_desk());
    const auto window = painted(1, 1, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; });
    loop.window("w1", window);
    portals::Shots shots;
    // Only shoot_window is filled in on Shots. picked shoots a window answer through it, and cuts
    // an area answer from the desk shot passed in.
    shots.shoot_window = screenshot::shooting_windows(*loop.casting());
    const auto desk = known_desk().shot;

    // The expected area comes from host::screenshot::crop on the same rectangle, so this checks
    // that picked cuts from the given shot, not how the rectangle is read. The copy flag comes
    // through unchanged.
    auto area = screenshot::picked(Answer::Screenshot{{1, 1, 2, 1}, true}, shots, desk);
    ASSERT_TRUE(std::holds_alternative<screenshot::Picked>(area));
    EXPECT_EQ(std::get<screenshot::Picked>(area).shot, host::screenshot::crop(desk, {1, 1, 2, 1}));
    EXPECT_TRUE(std::get<screenshot::Picked>(area).copy);

    // A window answer ignores the desk shot and returns the window's own pixels as the fake loop
    // stored them.
    auto shot = screenshot::picked(Answer::ScreenshotWindow{"w1", false}, shots, desk);
    ASSERT_TRUE(std::holds_alternative<screenshot::Picked>(shot));
    EXPECT_EQ(std::get<screenshot::Picked>(shot).shot, window);

    // A window that closed meanwhile: the loop drops the request unanswered.
    auto closed = screenshot::picked(Answer::ScreenshotWindow{"gone", false}, shots, desk);
    ASSERT_TRUE(std::holds_alternative<screenshot::NotShot>(closed));
    EXPECT_EQ(std::get<screenshot::NotShot>(closed).why, "the compositor dropped the shot");

    // A cancel shoots nothing, and picked hands the answer back as it came.
    auto canceled = screenshot::picked(Answer::Canceled{}, shots, desk);
    EXPECT_TRUE(std::holds_alternative<Answer>(canceled));
}

TEST(ScreenshotShots, TheScreenshotsFolderFollowsUserDirsAndIgnoresRelativeFolders) {
    TempFolder home;
    fs::create_directories(home.at("config"));
    fs::create_directories(home.path() / ".config");
    // The hand-written file has a comment line and leading spaces before its entry, and it names
    // $HOME, which in_pictures must expand to the HOME it reads.
    put(home.at("config/user-dirs.dirs"), "# written by hand\n  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    put((home.path() / ".config/user-dirs.dirs").string(), "XDG_PICTURES_DIR=\"Relative/Pics\"\n");
    const std::string h = home.path().string();
    struct Case {
        std::map<std::string, std::string> environment;
        fs::path folder;
    };
    // With neither variable set, the folder comes out as /Pictures/Screenshots, as if HOME were
    // empty. A config folder that does not exist also falls back to Pictures under HOME.
    const std::vector<Case> cases{
        {{}, "/Pictures/Screenshots"},
        {{{"HOME", h}, {"XDG_CONFIG_HOME", home.at("config")}}, home.path() / "Bilder/Screenshots"},
        // An empty or relative XDG_CONFIG_HOME is HOME's .config, whose folder is relative: none.
        {{{"HOME", h}, {"XDG_CONFIG_HOME", ""}}, home.path() / "Pictures/Screenshots"},
        {{{"HOME", h}, {"XDG_CONFIG_HOME", "config"}}, home.path() / "Pictures/Screenshots"},
        {{{"HOME", h}, {"XDG_CONFIG_HOME", home.at("missing")}}, home.path() / "Pictures/Screenshots"},
    };
    for (const auto& c : cases) {
        // Each case gives in_pictures its own map as the environment. A name absent from the map
        // reads as unset, which differs from the case where XDG_CONFIG_HOME is set but empty.
        const auto read = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(screenshot::in_pictures(read), c.folder);
    }
    std::tm at{};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean 2025 and March. tm_isdst -1
    // lets mktime choose daylight saving, so the local time put in comes back unchanged in the
    // stem.
    at.tm_year = 125, at.tm_mon = 2, at.tm_mday = 7, at.tm_hour = 9, at.tm_min = 5, at.tm_sec = 1, at.tm_isdst = -1;
    EXPECT_EQ(screenshot::stem_at(std::mktime(&at)), "Screenshot from 2025-03-07 09-05-01");
}

TEST(ScreenshotShots, AFailedWriteInPlaceLeavesTheOldFile) {
    TempFolder folder;
    const std::string file = folder.at("shot.png");
    put(file, "old");
    // A write that fails half way (past the file-size limit, as a full disk would).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A two-byte limit lets the three bytes of "new" get partway and then fail. The exit
        // status inverts ok, so 0 means the failure was reported.
        const rlimit small{2, 2};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(screenshot::write_in_place_of(file, "new").ok() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reports its failure";
    // The old contents survive and the folder holds only the one file, so the failed write left no
    // temporary behind.
    EXPECT_EQ(contents(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1);
    // What sits at a name an earlier version wrote through stops nothing and is left alone.
    fs::create_directories(file + ".tmp");
    ASSERT_TRUE(screenshot::write_in_place_of(file, "new").ok());
    EXPECT_EQ(contents(file), "new");
    EXPECT_TRUE(fs::is_directory(file + ".tmp"));
}

// ---- the portal ---------------------------------------------------------------------------

dbus::Body asking(const std::string& handle, VariantMap options, const std::string& app_id = "org.example.App") {
    // Packs the impl Screenshot and PickColor arguments in order: the request handle, the app id,
    // an empty parent window and the options.
    return dbus::pack(ObjectPath{handle}, app_id, std::string(""), options);
}

// A failed call is recorded as a non-fatal failure with the error text and gives a
// value-initialised Reply, so the test goes on to its comparisons.
Reply screenshot_reply_of(const Result<dbus::Message, dbus::Error>& answered) {
    if (!answered) {
        ADD_FAILURE() << answered.error().text();
        return {};
    }
    return *answered->read<std::uint32_t, VariantMap>();
}

std::string uri_of(const Reply& reply) {
    // A reply without a usable uri entry reads as the empty string, which fails the starts_with
    // checks that use it.
    const auto uri = dbus::lookup<std::string>(std::get<1>(reply), "uri");
    return uri.value_or("");
}

// The portal with a faked loop and the real permission store on its bus.
struct ShotsPortal {
    // loop and store are declared before service, so both are initialised before service's
    // constructor runs; that constructor takes loop.casting(), and its before_serving sets store.
    // The destructor body then stops the store while service and its bus still exist.
    FakeDesk loop{known_desk()};
    pid_t store = -1;
    PortalService service{PortalOptions{
        .before_serving =
            [this](PortalService& s) {
                // Runs the permission store on the test's own bus, with its data under the
                // temporary home. It logs to store.log so that a start-up failure shows in the
                // expectation below.
                store = spawn_program({"/usr/libexec/xdg-permission-store", "-r"},
                                      {"DBUS_SESSION_BUS_ADDRESS=" + s.bus.address(), "XDG_DATA_HOME=" + s.home.at("data"),
                                       "HOME=" + s.home.path().string()},
                                      {.output_file = s.home.at("store.log")});
                // The store counts as up once the bus reports an owner for its name. A failed
                // NameHasOwner call reads as not up, and polling goes on for up to 20 seconds.
                const auto up = [&s] {
                    auto answer = s.client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "NameHasOwner",
                                                 dbus::pack(std::string("org.freedesktop.impl.portal.PermissionStore"))});
                    return answer && std::get<0>(*answer->read<bool>());
                };
                EXPECT_TRUE(eventually(up, std::chrono::seconds(20))) << contents(s.home.at("store.log"));
            },
        .casting = loop.casting(),
    }};
    ~ShotsPortal() {
        // A pid of zero or below means no store was started, so there is nothing to signal;
        // otherwise waitpid reaps the store after SIGTERM.
        if (store <= 0) return;
        ::kill(store, SIGTERM);
        int status = 0;
        ::waitpid(store, &status, 0);
    }

    std::optional<std::vector<std::string>> stored(const std::string& app_id) {
        // Looking up the screenshot id in the screenshot table returns a map from app id to
        // permissions, plus a data variant. A failed call and an app absent from the map both give
        // nullopt, so callers cannot tell them apart.
        auto looked = service.client.call({"org.freedesktop.impl.portal.PermissionStore",
                                           "/org/freedesktop/impl/portal/PermissionStore",
                                           "org.freedesktop.impl.portal.PermissionStore", "Lookup",
                                           dbus::pack(std::string("screenshot"), std::string("screenshot"))});
        if (!looked) return std::nullopt;
        const auto table = std::get<0>(*looked->read<std::map<std::string, std::vector<std::string>>, Variant>());
        const auto found = table.find(app_id);
        if (found == table.end()) return std::nullopt;
        return found->second;
    }
    // Saved shots are expected in the Screenshots folder under Pictures in the service's temporary
    // home.
    fs::path screenshots() const { return service.home.path() / "Pictures/Screenshots"; }
};

TEST(ScreenshotPortal, TheAccessDialogDecidesOnceAndTheStoreRemembers) {
    ShotsPortal portal;
    auto& service = portal.service;

    // calling returns a future because the reply waits on the dialog, so the dialog must be
    // answered before get is called.
    auto denied = calling(service, shots_interface, "Screenshot", asking("/r/1", {}));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    const auto item = service.shown()[0];
    EXPECT_EQ(body_of<protocol::PortalKind::Access>(item),
              (protocol::AccessDialog{"Allow screenshots?", "It will see everything on your screens, without asking again.",
                                      "", "Allow", std::nullopt, false}));
    // Cancelling the access dialog answers 2, not the 1 that an interactive cancel gives, and
    // stores "no" for the app.
    service.portals->answer(item.id, Answer::Canceled{});
    EXPECT_EQ(screenshot_reply_of(denied.get()), (Reply{2, {}}));
    EXPECT_EQ(portal.stored("org.example.App"), (std::vector<std::string>{"no"}));
    // Refused at once, without a dialog and without a shot.
    EXPECT_EQ(screenshot_reply_of(service.call(shots_interface, "Screenshot", asking("/r/2", {}))), (Reply{2, {}}));
    // The count covers both requests: neither refusal shot the desk.
    EXPECT_EQ(portal.loop.desk_shots(), 0);

    // Another application allows: saved, and from then on without asking.
    auto allowed = calling(service, shots_interface, "Screenshot",
                           asking("/r/3", {{"interactive", Variant("true")}}, "org.example.Other"));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // The string "true" is not a boolean true, so this call takes the access-dialog path like a
    // non-interactive one, and its Access answer is stored as "yes".
    service.portals->answer(service.shown()[0].id, Answer::Access{});
    const auto first = screenshot_reply_of(allowed.get());
    EXPECT_EQ(std::get<0>(first), 0u);
    EXPECT_EQ(portal.stored("org.example.Other"), (std::vector<std::string>{"yes"}));
    // The stored "yes" lets a later non-interactive call from the same app succeed with no dialog
    // to answer.
    EXPECT_EQ(std::get<0>(screenshot_reply_of(service.call(shots_interface, "Screenshot", asking("/r/4", {}, "org.example.Other")))), 0u);
}

TEST(ScreenshotPortal, ANonInteractiveShotIsSavedAsAPngUnderAFreeName) {
    ShotsPortal portal;
    // permission_store_checked skips the access dialog, so these blocking calls return with no
    // dialog shown.
    const VariantMap checked{{"permission_store_checked", Variant(true)}};
    // Two in the same second: the second gets " (2)". A second that turns between the two
    // calls gives two plain names, so try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt starts from an empty folder, so the first shot always takes the plain name.
        fs::remove_all(portal.screenshots());
        const auto first = uri_of(screenshot_reply_of(portal.service.call(shots_interface, "Screenshot", asking("/r/1", checked))));
        const auto second = uri_of(screenshot_reply_of(portal.service.call(shots_interface, "Screenshot", asking("/r/2", checked))));
        ASSERT_TRUE(first.starts_with("file://" + portal.screenshots().string() + "/Screenshot%20from%20")) << first;
        ASSERT_TRUE(first.ends_with(".png")) << first;
        // The numbered name is the first name with ".png" cut off and "%20%282%29.png" appended,
        // which is " (2).png" percent-encoded. Any other name means the second shot fell in a new
        // second, so the loop tries again.
        if (second != first.substr(0, first.size() - 4) + "%20%282%29.png") continue;
        // Both files must exist and be valid PNGs, and neither call may have shown a dialog.
        const auto files = std::vector<fs::path>(fs::directory_iterator(portal.screenshots()), {});
        ASSERT_EQ(files.size(), 2u);
        for (const auto& file : files) EXPECT_TRUE(png_is_sound(file)) << file;
        EXPECT_TRUE(portal.service.shown().empty());
        return;
    }
    FAIL() << "no two screenshots fell in the same second";
}

TEST(ScreenshotPortal, InteractiveShotsFollowTheShellsPick) {
    ShotsPortal portal;
    auto& service = portal.service;
    const VariantMap interactive{{"interactive", Variant(true)}};

    auto canceled = calling(service, shots_interface, "Screenshot", asking("/r/1", interactive));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // An interactive call shows the frozen desk as a Screenshot dialog, whose width matches the
    // 4-pixel known desk.
    const auto frozen = body_of<protocol::PortalKind::Screenshot>(service.shown()[0]);
    EXPECT_EQ(frozen.width, 4u);
    service.portals->answer(service.shown()[0].id, Answer::Canceled{});
    // An interactive cancel answers 1, unlike the 2 of a refused access dialog.
    EXPECT_EQ(screenshot_reply_of(canceled.get()), (Reply{1, {}}));

    // Copy asked with no clipboard yet: saved all the same.
    auto area = calling(service, shots_interface, "Screenshot", asking("/r/2", interactive));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // An area 5 pixels wide cannot fit the 4-pixel desk. The refusal leaves the dialog open, so
    // the next answer on the same id is taken.
    EXPECT_EQ(service.portals->answer(service.shown()[0].id, Answer::Screenshot{{0, 0, 5, 1}, false}),
              Portals::Refusal::DoesNotFit);
    service.portals->answer(service.shown()[0].id, Answer::Screenshot{{1, 0, 2, 2}, true});
    const auto saved = screenshot_reply_of(area.get());
    ASSERT_EQ(std::get<0>(saved), 0u);
    const auto files = std::vector<fs::path>(fs::directory_iterator(portal.screenshots()), {});
    ASSERT_EQ(files.size(), 1u);
    // The saved file holds exactly the PNG of the picked crop of the known desk, byte for byte.
    EXPECT_EQ(contents(files[0]), host::screenshot::encode(host::screenshot::crop(known_desk().shot, {1, 0, 2, 2})));
    EXPECT_EQ(portal.stored("org.example.App"), std::nullopt) << "interactive shots leave the store alone";
}

TEST(ScreenshotPortal, PickColorAnswersThePickedPixel) {
    ShotsPortal portal;
    auto& service = portal.service;
    auto picked = calling(service, shots_interface, "PickColor", asking("/r/1", {{"modal", Variant(true)}}));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    // x = 4 is one past the right edge of the 4-pixel-wide desk, so the pick is refused and the
    // dialog stays open for the next answer.
    EXPECT_EQ(service.portals->answer(service.shown()[0].id, Answer::PickColor{4, 0}), Portals::Refusal::DoesNotFit);
    service.portals->answer(service.shown()[0].id, Answer::PickColor{2, 1});
    const auto [code, results] = screenshot_reply_of(picked.get());
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(results.at("color").signature(), "(ddd)");
    // Pixel (2, 1) straightens to red 1, green 128 / 255 and blue 0, sent as a structure of three
    // doubles.
    EXPECT_EQ(results.at("color"), Variant::structure({Variant(1.0), Variant(128.0 / 255), Variant(0.0)}));

    auto canceled = calling(service, shots_interface, "PickColor", asking("/r/2", {}));
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }));
    service.portals->answer(service.shown()[0].id, Answer::Canceled{});
    EXPECT_EQ(screenshot_reply_of(canceled.get()), (Reply{1, {}}));

    // With capture failing, this blocking PickColor call answers 2 without any dialog being
    // answered.
    portal.loop.fail_with("no engine is connected to capture the desktop");
    EXPECT_EQ(screenshot_reply_of(service.call(shots_interface, "PickColor", asking("/r/3", {}))), (Reply{2, {}}));

    auto version = service.call("org.freedesktop.DBus.Properties", "Get",
                                dbus::pack(std::string(shots_interface), std::string("version")));
    ASSERT_TRUE(version.ok());
    // The interface reports version 2 through the standard properties interface.
    EXPECT_EQ(std::get<0>(*version->read<Variant>()), Variant(std::uint32_t{2}));
}

TEST(ScreenshotPortal, ApplicationsShootAndPickColoursThroughTheFrontEnd) {
    ShotsPortal portal;
    auto& service = portal.service;
    // through calls the public org.freedesktop.portal.Screenshot interface, which returns a
    // request path; the result arrives later as a Response signal on that path.
    service.start_frontend();
    // Listening starts before any call, so no Response signal can arrive unheard.
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));

    const auto shot = service.through("org.freedesktop.portal.Screenshot", "Screenshot",
                                      dbus::pack(std::string(""), VariantMap{{"handle_token", Variant("s1")}}));
    ASSERT_TRUE(shot.ok()) << shot.error().text();
    // The front end asks its own question first, through the access dialog.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
    const auto question = service.shown()[0];
    ASSERT_TRUE(std::holds_alternative<protocol::PortalKind::Access>(question.kind)) << json::to_string(question);
    service.portals->answer(question.id, Answer::Access{});
    // response_at waits for the Response signal on the request path the call returned.
    const auto saved = response_at(responses, std::get<0>(*shot->read<ObjectPath>()).value);
    ASSERT_TRUE(saved);
    ASSERT_EQ(std::get<0>(*saved), 0u);
    const auto uri = std::get<1>(*saved).at("uri").as<std::string>();
    ASSERT_TRUE(uri && uri->starts_with("file://" + portal.screenshots().string() + "/Screenshot%20from%20")) << *uri;
    const auto files = std::vector<fs::path>(fs::directory_iterator(portal.screenshots()), {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(png_is_sound(files[0]));

    const auto pick = service.through("org.freedesktop.portal.Screenshot", "PickColor",
                                      dbus::pack(std::string(""), VariantMap{{"handle_token", Variant("c1")}}));
    ASSERT_TRUE(pick.ok()) << pick.error().text();
    // The second call asks no question: the first dialog shown takes the colour pick itself.
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
    service.portals->answer(service.shown()[0].id, Answer::PickColor{2, 1});
    const auto picked = response_at(responses, std::get<0>(*pick->read<ObjectPath>()).value);
    ASSERT_TRUE(picked);
    ASSERT_EQ(std::get<0>(*picked), 0u);
    EXPECT_EQ(std::get<1>(*picked).at("color"), Variant::structure({Variant(1.0), Variant(128.0 / 255), Variant(0.0)}));
}

// ---- the shell's own screenshot -----------------------------------------------------------

TEST(ShellScreenshot, WritesTheNamedFileOrReportsTheFailure) {
    ShotsPortal portal;
    // for_the_shell builds the shell's screenshot function from the same shot backend and queue
    // that the portals use.
    const auto& backends = portal.service.portals->backends();
    const auto take = screenshot::for_the_shell(backends.shots, backends.queue);
    const std::string file = portal.service.home.at("desk.png");
    put(file, "old");
    // Given a file name, take overwrites the existing file and answers with that name.
    const auto written = take(file);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(*written, std::optional<std::string>(file));
    EXPECT_TRUE(png_is_sound(file));

    // A folder that does not exist makes the write fail, which is reported with the
    // could-not-be-written prefix and the cause after it.
    const auto missing = take(portal.service.home.at("no/such/folder/desk.png"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message.starts_with("the screenshot could not be written: ")) << missing.error().message;

    portal.loop.fail_with("no engine is connected to capture the desktop");
    // A capture failure becomes an Other system error carrying the loop's message after a fixed
    // prefix.
    EXPECT_EQ(take(file).error(), (protocol::SystemError{protocol::SystemErrorKind::Other,
                                                        "the desk could not be shot: no engine is connected to "
                                                        "capture the desktop"}));
    EXPECT_TRUE(png_is_sound(file)) << "a failed shot leaves the file";
}

TEST(ShellScreenshot, PicksInTheDialogThenCopiesOrSaves) {
    ShotsPortal portal;
    auto& service = portal.service;
    std::vector<std::string> copied;
    std::mutex copied_lock;
    // The clipboard handler may run on another thread, so copied is guarded. Only Hold selections
    // are recorded, by their image's mime type.
    service.portals->attach(unheard_eis(), [&](portal_clipboard::Selection selection) -> Result<Unit, std::string> {
        if (auto* held = std::get_if<portal_clipboard::Hold>(&selection)) {
            std::lock_guard hold(copied_lock);
            copied.push_back(held->contents.image()->mime);
        }
        return Unit{};
    });
    const auto take = screenshot::for_the_shell(service.portals->backends().shots, service.portals->backends().queue);
    const auto answered = [&](Answer answer) {
        // take blocks until the dialog is answered, so it runs on its own thread while this one
        // answers. get is called before returning, which keeps the by-reference captures valid.
        auto taking = std::async(std::launch::async, [&] { return take(std::nullopt); });
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }));
        // Without a file name, take opens the screenshot dialog under the shell's own app id.
        EXPECT_EQ(service.shown().at(0).app_id, "velmora:shell");
        service.portals->answer(service.shown().at(0).id, std::move(answer));
        return taking.get();
    };

    const auto copy = answered(Answer::Screenshot{{0, 0, 2, 2}, true});
    ASSERT_TRUE(copy.ok());
    // A copied shot answers with no path, puts a PNG on the clipboard, and never creates the
    // Screenshots folder.
    EXPECT_EQ(*copy, std::nullopt);
    EXPECT_EQ(copied, (std::vector<std::string>{"image/png"}));
    EXPECT_FALSE(fs::exists(portal.screenshots()));

    // Without copy, the shot is saved under a fresh "Screenshot from" name in the Screenshots
    // folder, and its path is returned.
    const auto saved = answered(Answer::Screenshot{{0, 0, 2, 2}, false});
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ(fs::path(**saved).parent_path(), portal.screenshots());
    EXPECT_TRUE(fs::path(**saved).filename().string().starts_with("Screenshot from "));

    // A dismissed dialog is a Canceled system error, distinct from the Other kind that a capture
    // failure gives.
    EXPECT_EQ(answered(Answer::Canceled{}).error(),
              (protocol::SystemError{protocol::SystemErrorKind::Canceled, "the screenshot dialog was dismissed"}));
    // The window must be known to the loop before a window answer can be shot.
    portal.loop.window("w1", known_desk().shot);
    EXPECT_TRUE(answered(Answer::ScreenshotWindow{"w1", false}).ok());
}

TEST(ShellScreenshot, WithNoShellTheDialogIsNotAnswered) {
    FakeDesk loop(known_desk());
    // With no shell listening, the dialog is refused, and take reports the refusal's name after
    // its prefix.
    PortalService service({.shell_listens = false, .casting = loop.casting()});
    const auto take = screenshot::for_the_shell(service.portals->backends().shots, service.portals->backends().queue);
    EXPECT_EQ(take(std::nullopt).error().message, "the screenshot dialog was not answered: Refused");
}

}  // namespace
}  // namespace velmora::compositor::testing
