// The portal framework's plain values: URIs, the settings lists, the front end's environment
// test, the grants file and held pastes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_folder.hpp"
#include "velmora/compositor/portals/announce.hpp"
#include "velmora/compositor/portals/limits.hpp"
#include "velmora/compositor/portals/restore.hpp"
#include "velmora/compositor/portals/settings.hpp"
#include "velmora/compositor/portals/transfers.hpp"
#include "velmora/compositor/portals/uri.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {
namespace {

using testing::TempFolder;
using namespace std::string_literals;

TEST(PortalUris, PercentEncodingKeepsOnlyTheUnreservedAndTheExtra) {
    struct Case {
        std::string bytes;
        char keep;
        std::string encoded;
    };
    const Case cases[] = {
        {"/home/a b/\xc3\xbc.png", '/', "/home/a%20b/%C3%BC.png"},
        {"100%+x@y", '/', "100%25%2Bx%40y"},
        {"me@example.org/x", '@', "me@example.org%2Fx"},
        {"\xff\n~-._", '/', "%FF%0A~-._"},
        {"", '/', ""},
    };
    for (const Case& c : cases) EXPECT_EQ(uri::percent_encoded(c.bytes, c.keep), c.encoded) << c.bytes;
    EXPECT_EQ(uri::file_uri("/home/a b/\xc3\xbc.png"), "file:///home/a%20b/%C3%BC.png");
}

// Keys are collected in list order, so comparisons also check ordering and the repeated
// "color-scheme" entry.
std::vector<std::string> keys(const std::vector<settings::Setting>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.key);
    return out;
}

// With a default Appearance, values returns only the six settings that always have a value. Index
// 0 is 1 for dark, the accent is the triple (-1, -1, -1), and enable-animations is true. moved
// lists eleven settings, with fallbacks filled in for the named ones.
TEST(PortalSettings, AnEmptyThemeReadsSixAndComparesEleven) {
    const settings::Appearance plain;
    const auto values = settings::values(config::ThemeMode::dark, plain);
    // This is an ASSERT so the indexing below never runs past a short list.
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[0].value, dbus::Variant(std::uint32_t{1}));
    EXPECT_EQ(values[1].value,
              dbus::Variant::structure({dbus::Variant(-1.0), dbus::Variant(-1.0), dbus::Variant(-1.0)}));
    EXPECT_EQ(values[4].value, dbus::Variant("prefer-dark"));
    EXPECT_EQ(values[5].value, dbus::Variant(true));
    const auto moved = settings::moved(config::ThemeMode::dark, plain);
    EXPECT_EQ(keys(moved), (std::vector<std::string>{"color-scheme", "accent-color", "contrast", "reduced-motion",
                                                     "color-scheme", "enable-animations", "icon-theme", "cursor-theme",
                                                     "cursor-size", "font-name", "monospace-font-name"}));
    // The unset icon theme is reported as "hicolor" and the unset cursor size as 24.
    EXPECT_EQ(moved[6].value, dbus::Variant("hicolor"));
    EXPECT_EQ(moved[8].value, dbus::Variant(std::int32_t{24}));
    // Set to its own fallback, a named setting reads, yet compares equal to unset.
    settings::Appearance hicolor;
    hicolor.icon_theme = "hicolor";
    // An icon theme set to "hicolor" counts as set, giving six plus one, which is seven.
    EXPECT_EQ(settings::values(config::ThemeMode::dark, hicolor).size(), 7u);
    EXPECT_EQ(settings::moved(config::ThemeMode::dark, hicolor), moved);
}

// Each Appearance field here moves its setting off the default value, and the cursor theme has one
// name per mode.
TEST(PortalSettings, TheThemeFieldsBecomeTheirSettings) {
    settings::Appearance look;
    look.accent_color = config::AccentColor{255, 128, 0};
    look.reduced_motion = true;
    look.contrast = config::Contrast::high;
    look.cursor_theme = config::CursorThemeName(config::PerModeCursorThemes{"Night", "Day"});
    look.cursor_size = 32;
    const auto dark = settings::values(config::ThemeMode::dark, look);
    const auto light = settings::values(config::ThemeMode::light, look);
    // The accent bytes become fractions of 255: 255 gives 1.0, 128 gives about 0.502 and 0 gives
    // 0.0.
    EXPECT_EQ(dark[1].value, dbus::Variant::structure({dbus::Variant(1.0), dbus::Variant(128 / 255.0), dbus::Variant(0.0)}));
    EXPECT_EQ(dark[2].value, dbus::Variant(std::uint32_t{1}));
    EXPECT_EQ(dark[3].value, dbus::Variant(std::uint32_t{1}));
    // With reduced_motion set, reduced-motion reads 1 and enable-animations reads false.
    EXPECT_EQ(dark[5].value, dbus::Variant(false));
    // Eight keys: the six fixed ones plus cursor-theme and cursor-size, which is 32 here rather
    // than the fallback of 24.
    EXPECT_EQ(keys(dark), (std::vector<std::string>{"color-scheme", "accent-color", "contrast", "reduced-motion",
                                                    "color-scheme", "enable-animations", "cursor-theme", "cursor-size"}));
    EXPECT_EQ(dark[6].value, dbus::Variant("Night"));
    EXPECT_EQ(light[6].value, dbus::Variant("Day"));
    // Light mode gives color-scheme 2 and "prefer-light", and it picks the second cursor name,
    // "Day".
    EXPECT_EQ(light[0].value, dbus::Variant(std::uint32_t{2}));
    EXPECT_EQ(light[4].value, dbus::Variant("prefer-light"));
}

TEST(PortalSettings, ReadsByNamespaceAndKey) {
    settings::Appearance look;
    look.font_name = "Cantarell 11";
    const Settings served(config::ThemeMode::dark, look);
    // Each namespace returned by read_all becomes "name:count" so that both grouping and order can
    // be compared.
    const auto names = [&](std::vector<std::string> wanted) {
        std::vector<std::string> out;
        for (const auto& [space, keys] : served.read_all(wanted)) out.push_back(space + ":" + std::to_string(keys.size()));
        return out;
    };
    // An empty filter returns every namespace. The font name adds a third entry to the interface
    // namespace.
    EXPECT_EQ(names({}), (std::vector<std::string>{"org.freedesktop.appearance:4", "org.gnome.desktop.interface:3"}));
    // A filter matches a namespace it equals or is a dot-bounded prefix of, so "org.free" and ""
    // match nothing. "*" has no wildcard meaning.
    EXPECT_EQ(names({"org.freedesktop"}), (std::vector<std::string>{"org.freedesktop.appearance:4"}));
    EXPECT_EQ(names({"org"}).size(), 2u);
    // Overlapping filters still list each namespace once.
    EXPECT_EQ(names({"org.freedesktop.appearance", "org.freedesktop"}), names({"org.freedesktop"}));
    for (const char* nothing : {"org.freedesktop.*", "org.freedesktop.appearance.more", "", "org.free"})
        EXPECT_TRUE(names({nothing}).empty()) << nothing;

    EXPECT_EQ(*served.read_one("org.gnome.desktop.interface", "font-name"), dbus::Variant("Cantarell 11"));
    // An unset setting cannot be read even though moved reports its fallback.
    const auto unset = served.read_one("org.gnome.desktop.interface", "icon-theme");
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error().name, "org.freedesktop.DBus.Error.UnknownProperty");
    EXPECT_EQ(unset.error().message, "org.gnome.desktop.interface icon-theme is not a setting this desktop has");

    // A caller's name is quoted back only as far as a name could reach.
    const std::string space(10u << 20, 'n');
    const std::string key(1u << 20, 'k');
    const auto unknown = served.read_one(space, key);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message,
              utf8::cut(space, label_limit) + " " + utf8::cut(key, label_limit) + " is not a setting this desktop has");
}

TEST(PortalAnnouncement, WhichFrontEndEnvironmentsNameThisDesktop) {
    struct Case {
        // Each environment is NUL-separated NAME=value entries, read the way a process environment
        // block is laid out.
        std::string environ;
        bool ours;
    };
    // The value is a colon-separated list whose entries must equal "velmora" ignoring case, so
    // "velmora2", " velmora" and empty entries fail. The variable name itself is case-sensitive.
    // With two definitions, the case passes when the second names this desktop. A final entry with
    // no trailing NUL is still read.
    const Case cases[] = {
        {"HOME=/root\0XDG_CURRENT_DESKTOP=velmora\0"s, true},
        {"XDG_CURRENT_DESKTOP=GNOME:VELMORA\0"s, true},
        {"XDG_CURRENT_DESKTOP=velmora2\0"s, false},
        {"XDG_CURRENT_DESKTOP=\0"s, false},
        {"XDG_CURRENT_DESKTOP=GNOME::\0"s, false},
        {"HOME=/root\0"s, false},
        {"xdg_current_desktop=velmora\0"s, false},
        {"XDG_CURRENT_DESKTOP=GNOME\0XDG_CURRENT_DESKTOP=velmora\0"s, true},
        {""s, false},
        {"A=b\0XDG_CURRENT_DESKTOP=Velmora"s, true},
        {"XDG_CURRENT_DESKTOP= velmora\0"s, false},
    };
    for (const Case& c : cases) EXPECT_EQ(started_under_this_desktop(c.environ), c.ours) << c.environ;

    // A non-empty second argument yields no variables. An empty one yields
    // XDG_CURRENT_DESKTOP=velmora and WAYLAND_DISPLAY set to the first argument.
    EXPECT_TRUE(activation_environment("wayland-1", "wayland-0").empty());
    EXPECT_EQ(activation_environment("wayland-1", ""),
              (ActivationEnvironment{{"XDG_CURRENT_DESKTOP", "velmora"}, {"WAYLAND_DISPLAY", "wayland-1"}}));
}

TEST(PortalGrants, SavedInOrderPrivatelyAndReadBackSkippingMalformedGrants) {
    TempFolder folder;
    Tokens tokens{folder.path() / "state/velmora/remote-desktop.json", {}, {}};
    // The device flags are keyboard, pointer and touchscreen, in that order, as the JSON below
    // shows. The last field is clipboard.
    tokens.saved_grants["ff"] = Grant{"org.example.B", {true, false, false}, true};
    tokens.saved_grants["0a"] = Grant{"org.example.\xc3\xa9", {false, true, true}, false};
    // save creates the missing state/velmora folders.
    tokens.save();
    const std::string file = (folder.path() / "state/velmora/remote-desktop.json").string();
    // Tokens come out sorted ("0a" before "ff"), the fields are in alphabetical order, and
    // non-ASCII bytes are written as they are.
    EXPECT_EQ(testing::contents(file),
              "{\"0a\":{\"app_id\":\"org.example.\xc3\xa9\",\"clipboard\":false,\"devices\":{\"keyboard\":false,"
              "\"pointer\":true,\"touchscreen\":true}},\"ff\":{\"app_id\":\"org.example.B\",\"clipboard\":true,"
              "\"devices\":{\"keyboard\":true,\"pointer\":false,\"touchscreen\":false}}}");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "restore tokens are the user's own";
    // No ".tmp" sibling remains after save.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    // Loading the saved file gives back an equal map.
    EXPECT_EQ(Tokens::load(file).saved_grants, tokens.saved_grants);

    struct Case {
        std::string text;
        std::size_t grants;  // kept; npos: unreadable
    };
    // Devices may also be an array of three booleans. A grant with a missing field, a missing
    // device, a duplicated device key or a non-string app_id is dropped on its own. A top level
    // that is not an object, empty text or truncated JSON makes the whole read fail.
    const Case cases[] = {
        {R"({"t":{"app_id":"a","clipboard":true,"devices":[true,false,true]}})", 1},
        {R"({"t":{"app_id":"a","devices":[true,false,true]}})", 0},
        {R"({"t":{"app_id":"a","clipboard":true,"devices":{"keyboard":true,"pointer":true}}})", 0},
        {R"({"t":{"app_id":"a","clipboard":true,"devices":{"keyboard":true,"keyboard":true,"pointer":true,"touchscreen":false}}})", 0},
        {R"({"t":{"app_id":1,"clipboard":true,"devices":[true,false,true]},"u":{"app_id":"b","clipboard":false,"devices":[false,false,false]}})", 1},
        {"[]", std::string::npos},
        {"", std::string::npos},
        {R"({"t":{"app_id":"a")", std::string::npos},
    };
    for (const Case& c : cases) {
        // Every case reuses one path, truncated before writing.
        const std::string path = folder.at("grants.json");
        std::ofstream(path, std::ios::trunc) << c.text;
        const auto read = read_grants(path);
        if (c.grants == std::string::npos) {
            EXPECT_FALSE(read.ok()) << c.text;
        } else {
            ASSERT_TRUE(read.ok()) << c.text;
            EXPECT_EQ(read->size(), c.grants) << c.text;
        }
    }
    // A missing file is an error, not an empty map.
    EXPECT_FALSE(read_grants(folder.at("missing.json")).ok());
    // A relative first argument is ignored in favour of the home folder's .local/state. An
    // absolute one is used directly. An empty one with no home gives no path.
    EXPECT_EQ(grants_file(std::string("relative"), std::string("/home/me")),
              std::filesystem::path("/home/me/.local/state/velmora/remote-desktop.json"));
    EXPECT_EQ(grants_file(std::string(""), std::nullopt), std::nullopt);
    EXPECT_EQ(grants_file(std::string("/state"), std::nullopt), std::filesystem::path("/state/velmora/remote-desktop.json"));
}

TEST(PortalPastes, HeldUntilTakenExpiredOrCrowdedOut) {
    int pipes[2];
    const auto pipe_pair = [&] {
        EXPECT_EQ(::pipe(pipes), 0);
        return std::pair{OwnedFd(pipes[0]), OwnedFd(pipes[1])};
    };
    // Pastes expire after 150 ms, and at most two are held at once.
    Transfers transfers(std::chrono::milliseconds(150), 2);
    auto [read1, write1] = pipe_pair();
    auto [read2, write2] = pipe_pair();
    auto [read3, write3] = pipe_pair();
    // Serials start at 1 and increase by one with each hold.
    EXPECT_EQ(transfers.hold("/s/1", std::move(write1)), 1u);
    EXPECT_EQ(transfers.hold("/s/1", std::move(write2)), 2u);
    const auto other = transfers.take(2, "/s/other");
    ASSERT_FALSE(other.ok()) << "only its session takes a paste";
    EXPECT_EQ(other.error().name, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(other.error().message, "paste 2 is another session's");
    // A third pushes out the oldest, whose reader sees the end at once.
    EXPECT_EQ(transfers.hold("/s/1", std::move(write3)), 3u);
    char byte = 0;
    EXPECT_EQ(::read(read1.get(), &byte, 1), 0);
    // A successful take removes the paste, so a second take of the same serial fails.
    EXPECT_TRUE(transfers.take(2, "/s/1").ok());
    const auto again = transfers.take(2, "/s/1");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().name, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(again.error().message, "no paste 2");
    EXPECT_EQ(transfers.held(), 1u);
    // The last expires by itself.
    EXPECT_EQ(::read(read3.get(), &byte, 1), 0);
    EXPECT_EQ(transfers.held(), 0u);
}

TEST(PortalPastes, DoneDropsOnlyTheCallersUntakenPaste) {
    // The default constructor is used here, so no expiry or limit is set by the test.
    Transfers transfers;
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    OwnedFd reader(pipes[0]);
    const std::uint32_t serial = transfers.hold("/s/1", OwnedFd(pipes[1]));
    // done is ignored for a wrong session or an unknown serial.
    transfers.done(serial, "/s/other");
    transfers.done(serial + 1, "/s/1");
    EXPECT_EQ(transfers.held(), 1u);
    // done from the owning session drops the paste and closes its write end.
    transfers.done(serial, "/s/1");
    EXPECT_EQ(transfers.held(), 0u);
    char byte = 0;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "the pasting client reads nothing";
}

}  // namespace
}  // namespace velmora::compositor::portals
