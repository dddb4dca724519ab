/*
 * Tests the screen-cast grants: a store of cast choices under tokens, split into a saved map
 * written to a JSON file and an in-memory map that never reaches disk, plus the helpers that turn
 * cast sources into kept entries and back. The cast path runs from to_keep (sources to entries)
 * through remember (entries under a token), then on a later request recall, open_now (what is
 * open), matched (entries to open things) and castable (back to sources). Grants::load must run
 * first for a Grants to be tied to a file; a default Grants has none and save never touches the
 * disk.
 */
#include "velmora/host/portals/cast_grants.hpp"

#include <gtest/gtest.h>

#include "host_files.hpp"

namespace velmora::host::cast_grants {
namespace {

using testing::contents;
using testing::put;
using testing::TempFolder;

const std::string file_name = "screen-cast-grants.v2.json";

// Loads a file that is expected to read cleanly, reporting the load error as a test failure and
// falling back to an empty Grants so the case can still run.
Grants loaded(const std::filesystem::path& path) {
    auto grants = Grants::load(path);
    EXPECT_TRUE(grants) << (grants ? "" : grants.error());
    return grants ? std::move(grants).value() : Grants{};
}

TEST(CastGrantsFile, SavesCompactlyAndLoadsBack) {
    struct Case {
        Kept saved;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, "{}"},
        {{{"t", {Shared::Monitor{"velmora-0"}}}}, R"({"t":[{"type":"monitor","name":"velmora-0"}]})"},
        {{{"b", {}},
          {"a",
           {Shared::Window{"org.app", "Q\"\\\n\x01 é"}, Shared::BrowserWindow{"", "tab"},
            Shared::Region{"HDMI-1", {-5, 7}, {640, 480}}}}},
         R"({"a":[{"type":"window","app_id":"org.app","title":"Q\"\\\n\u0001 é"},)"
         R"({"type":"browser_window","id":"","title":"tab"},)"
         R"({"type":"region","monitor":"HDMI-1","offset":[-5,7],"size":[640,480]}],"b":[]})"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const auto path = folder / ("deep/velmora/" + file_name);
        // The folders under deep/velmora do not exist yet, so save must create them; a missing
        // file is no error.
        Grants grants = loaded(path);  // missing: empty, and the file is remembered
        EXPECT_EQ(grants.file(), path);
        EXPECT_TRUE(grants.saved().empty());
        grants.saved() = c.saved;
        // Only the saved map is written: the in-memory entry must not appear in any expected text.
        grants.in_memory()["never-written"] = {Shared::Monitor{"x"}};
        ASSERT_TRUE(grants.save());
        EXPECT_EQ(contents(path), c.text);
        // The temporary name ends in .tmp in place of .json; none may stay after a good save.
        EXPECT_FALSE(std::filesystem::exists(folder / "deep/velmora/screen-cast-grants.v2.tmp"));
        EXPECT_EQ(loaded(path).saved(), c.saved);
    }
}

// Layout is free (spacing, key order, unknown keys, and a repeated top-level token where the last
// one wins), while any bad entry makes the whole file unreadable rather than being skipped.
TEST(CastGrantsFile, LenientLayoutStrictContent) {
    const std::string monitor = R"({"type":"monitor","name":"m"})";
    struct Case {
        std::string text;
        // An empty optional here means load must fail, not load an empty store.
        std::optional<Kept> read;  // none: the whole file is unreadable
    };
    const Kept one_monitor{{"t", {Shared::Monitor{"m"}}}};
    const std::vector<Case> cases = {
        {" \n{ \"t\" :\t[ { \"name\" : \"m\" , \"type\" : \"monitor\" } ] }\n ", one_monitor},
        {R"({"t":[{"type":"monitor","name":"m","size":[1,2],"extra":{"x":[]}}]})", one_monitor},
        {R"({"t":[{"type":"monitor","name":"old"}],"t":[)" + monitor + "]}", one_monitor},
        {R"({"t":[{"size":[1,2],"offset":[-2147483648,2147483647],"monitor":"m","type":"region"}]})",
         Kept{{"t", {Shared::Region{"m", {-2147483648, 2147483647}, {1, 2}}}}}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"[]", std::nullopt},
        {"{} x", std::nullopt},
        {"{", std::nullopt},
        {R"({"t":{}})", std::nullopt},
        {R"({"t":[["monitor","m"]]})", std::nullopt},
        {R"({"t":[{"type":"screen","name":"m"}]})", std::nullopt},
        {R"({"t":[{"name":"m"}]})", std::nullopt},
        {R"({"t":[{"type":"window","app_id":"a"}]})", std::nullopt},
        {R"({"t":[{"type":"window","app_id":"a","title":7}]})", std::nullopt},
        {R"({"t":[{"type":"monitor","name":"m","name":"n"}]})", std::nullopt},
        {R"({"t":[{"type":"monitor","type":"monitor","name":"m"}]})", std::nullopt},
        {R"({"t":[{"type":"region","monitor":"m","offset":[1,2,3],"size":[1,2]}]})", std::nullopt},
        {R"({"t":[{"type":"region","monitor":"m","offset":[1],"size":[1,2]}]})", std::nullopt},
        {R"({"t":[{"type":"region","monitor":"m","offset":[1.5,2],"size":[1,2]}]})", std::nullopt},
        {R"({"t":[{"type":"region","monitor":"m","offset":[0,2147483648],"size":[1,2]}]})", std::nullopt},
        {R"({"t":[{"type":"region","monitor":"m","offset":[0,0]}]})", std::nullopt},
    };
    TempFolder folder;
    const auto path = folder / file_name;
    for (const Case& c : cases) {
        put(path, c.text);
        const auto grants = Grants::load(path);
        if (c.read) {
            ASSERT_TRUE(grants) << c.text << ": " << grants.error();
            EXPECT_EQ(grants->saved(), *c.read) << c.text;
            // Loading fills only the saved map.
            EXPECT_TRUE(grants->in_memory().empty());
        } else {
            EXPECT_FALSE(grants) << c.text;
        }
    }
}

// A grants file that cannot be read stays as it was: the compositor goes on with grants that
// have no file, and nothing it keeps reaches the disk.
TEST(CastGrantsFile, AnUnreadableFileIsLeftAlone) {
    TempFolder folder;
    const auto path = folder / file_name;
    const std::string broken = R"({"t":[{"type":"window","app_id":"a"}]})";
    put(path, broken);
    const auto failed = Grants::load(path);
    ASSERT_FALSE(failed);
    // The error names the missing field, here the window's title.
    EXPECT_NE(failed.error().find("title"), std::string::npos) << failed.error();

    // A Grants with no file: remembering with mode 2 still answers the token and reports no failed
    // save, yet the broken file stays as it was and no temporary is made.
    Grants grants;
    const auto kept = grants.remember(std::nullopt, {Shared::Monitor{"m"}}, 2, [] { return std::string("new"); });
    EXPECT_EQ(kept, (Remembered{"new", std::nullopt}));
    EXPECT_EQ(grants.recall("new"), (List{Shared::Monitor{"m"}}));
    EXPECT_EQ(contents(path), broken);
    EXPECT_FALSE(std::filesystem::exists(folder / "screen-cast-grants.v2.tmp"));

    // Something that is not a regular file is a read error, not a missing file.
    std::filesystem::create_directory(folder / "dir.json");
    // A directory at the file's path must fail the load, so the store is not silently treated as
    // empty.
    EXPECT_FALSE(Grants::load(folder / "dir.json"));
}

TEST(CastGrantsFile, AFailedWriteKeepsTheFileInPlace) {
    TempFolder folder;
    const auto path = folder / file_name;
    Grants grants = loaded(path);
    grants.saved()["t"] = {Shared::Monitor{"m"}};
    ASSERT_TRUE(grants.save());
    const std::string before = contents(path);

    // Whatever sits at a name an earlier version wrote through is left alone and stops nothing.
    std::filesystem::create_directory(folder / "screen-cast-grants.v2.tmp");
    grants.saved()["u"] = {};
    EXPECT_TRUE(grants.save());
    EXPECT_NE(contents(path), before);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "screen-cast-grants.v2.tmp"));

    // The rename fails: the error comes back, the target is as it was and no temporary stays.
    TempFolder other;
    const auto blocked = other / file_name;
    // The file does not exist yet, so this load succeeds; the directory put creates next takes the
    // target's name.
    Grants stuck = loaded(blocked);
    put(blocked / "inside", "x");
    stuck.saved()["t"] = {};
    // The final rename cannot replace a non-empty directory, so the save fails.
    EXPECT_FALSE(stuck.save());
    EXPECT_EQ(contents(blocked / "inside"), "x");
    // The folder holds only the blocking directory, so the temporary was cleaned up.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 1);
}

// The in-memory entry shadows the saved one under the same token, a second recall gives the same
// answer, an empty list is a real answer and only an unknown token yields nothing.
TEST(CastGrants, RecallPrefersMemoryAndRemovesNothing) {
    Grants grants;
    grants.saved()["t"] = {Shared::Monitor{"saved"}};
    grants.saved()["s"] = {};
    grants.in_memory()["t"] = {Shared::Monitor{"memory"}};
    EXPECT_EQ(grants.recall("t"), (List{Shared::Monitor{"memory"}}));
    EXPECT_EQ(grants.recall("t"), (List{Shared::Monitor{"memory"}}));
    EXPECT_EQ(grants.recall("s"), List{});
    EXPECT_FALSE(grants.recall("none"));
}

// Mode 0 forgets the token, mode 1 keeps the entries in memory only, mode 2 saves them and writes
// the file; after remember a token lives in at most one of the two maps. A given token is kept
// even if unknown, and the generator is called only when no token is given.
TEST(CastGrants, RememberFollowsThePersistMode) {
    const List entries{Shared::Monitor{"new"}};
    const List old{Shared::Monitor{"old"}};
    struct Case {
        const char* what;
        std::optional<std::string> token;
        std::uint8_t mode;
        // Decides whether the old entries under "t" start in the saved map or in memory, so the
        // cases show a token moving between maps.
        bool old_saved;  // the application's token was in the saved store before
        Remembered result;
        Kept in_memory;
        Kept saved;
        bool written;
    };
    const std::vector<Case> cases = {
        {"no token, mode 0", std::nullopt, 0, true, {}, {}, {{"t", old}}, false},
        {"no token, mode 1", std::nullopt, 1, false, {"fresh", {}}, {{"fresh", entries}, {"t", old}}, {}, false},
        {"no token, mode 2", std::nullopt, 2, false, {"fresh", {}}, {{"t", old}}, {{"fresh", entries}}, true},
        {"saved token, mode 0", "t", 0, true, {}, {}, {}, true},
        {"memory token, mode 0", "t", 0, false, {}, {}, {}, false},
        {"saved token, mode 1", "t", 1, true, {"t", {}}, {{"t", entries}}, {}, true},
        {"memory token, mode 2", "t", 2, false, {"t", {}}, {}, {{"t", entries}}, true},
        {"unknown token, mode 1", "stale", 1, false, {"stale", {}}, {{"stale", entries}, {"t", old}}, {}, false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const auto path = folder / file_name;
        Grants grants = loaded(path);
        (c.old_saved ? grants.saved() : grants.in_memory())["t"] = old;
        const auto result = grants.remember(c.token, entries, c.mode, [] { return std::string("fresh"); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(grants.in_memory(), c.in_memory) << c.what;
        EXPECT_EQ(grants.saved(), c.saved) << c.what;
        EXPECT_EQ(std::filesystem::exists(path), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(loaded(path).saved(), c.saved) << c.what;
        }
    }
}

TEST(CastGrants, AFailedSaveAnswersNoTokenButKeepsTheChange) {
    TempFolder folder;
    Grants grants = loaded(folder / "gone" / file_name);
    // A plain file sits where the folder must be created, so the save fails.
    put(folder / "gone", "a file where the folder would be");
    const auto result = grants.remember("t", {Shared::Monitor{"m"}}, 2, [] { return std::string("unused"); });
    // A failed save answers no token and flags not_saved, yet recall still finds the entries.
    EXPECT_FALSE(result.token);
    EXPECT_TRUE(result.not_saved);
    EXPECT_EQ(grants.recall("t"), (List{Shared::Monitor{"m"}}));
}

// A region is kept on the monitor it overlaps most, ties going to the later monitor, with its
// offset taken from that monitor's corner. For {90,10,20,30} each side overlaps 10 by 30, so
// "right" wins and the offset is 90-100 = -10. At {95,-5,20,10} left overlaps 5 by 5 = 25 and
// right 15 by 5 = 75.
TEST(CastGrantsRegion, KeptOnTheMonitorItOverlapsMost) {
    const std::vector<Placed> side_by_side{{"left", {0, 0, 100, 100}}, {"right", {100, 0, 100, 100}}};
    struct Case {
        Area area;
        std::vector<Placed> monitors;
        std::optional<Shared> kept;
    };
    const std::vector<Case> cases = {
        {{90, 10, 20, 30}, side_by_side, Shared::Region{"right", {-10, 10}, {20, 30}}},  // equal: the later
        {{80, 10, 30, 30}, side_by_side, Shared::Region{"left", {80, 10}, {30, 30}}},
        {{95, -5, 20, 10}, side_by_side, Shared::Region{"right", {-5, -5}, {20, 10}}},
        {{200, 0, 10, 10}, side_by_side, std::nullopt},  // touching is no overlap
        {{0, 0, 0, 10}, side_by_side, std::nullopt},
        {{0, 0, 10, 10}, {}, std::nullopt},
        // Overlaps past 32 bits are compared whole.
        {{0, 0, 70000, 70000},
         {{"small", {0, 0, 100, 100}}, {"huge", {0, 0, 70000, 70000}}, {"after", {0, 0, 60000, 60000}}},
         Shared::Region{"huge", {0, 0}, {70000, 70000}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shared::region(c.area, c.monitors), c.kept) << c.area.x << "," << c.area.y;
}

// Kept windows match open ones by app id, preferring an equal title and else the first unused
// window of that app, each open window used once. Monitors match only Placed entries by name. If
// any kept entry finds no match, the whole result is empty.
TEST(CastGrantsMatching, KeptEntriesAgainstWhatIsOpen) {
    const std::vector<Open> open{
        open::Window{"w1", "org.edit", "notes.txt"}, open::Window{"w2", "org.edit", "todo.txt"},
        open::Window{"w3", "org.web", "News"}, Placed{"HDMI-1", {1920, 0, 1280, 1024}}, Placed{"eDP-1", {0, 0, 1920, 1080}},
    };
    using R = std::vector<Restored>;
    struct Case {
        const char* what;
        List kept;
        std::optional<R> restored;
    };
    const std::vector<Case> cases = {
        {"empty", {}, R{}},
        {"titles changed: two different windows in order",
         {Shared::Window{"org.edit", "a"}, Shared::Window{"org.edit", "b"}},
         R{restored::Window{"w1"}, restored::Window{"w2"}}},
        {"a title match wins over the first window",
         {Shared::Window{"org.edit", "todo.txt"}, Shared::Window{"org.edit", "x"}},
         R{restored::Window{"w2"}, restored::Window{"w1"}}},
        {"more windows kept than open", {Shared::Window{"org.web", "News"}, Shared::Window{"org.web", "News"}},
         std::nullopt},
        {"no window of the app", {Shared::Monitor{"eDP-1"}, Shared::Window{"org.mail", "Inbox"}}, std::nullopt},
        {"a monitor", {Shared::Monitor{"eDP-1"}}, R{restored::Monitor{"eDP-1"}}},
        {"a monitor not plugged in", {Shared::Monitor{"DP-3"}}, std::nullopt},
        {"a window's title never names a monitor", {Shared::Monitor{"News"}}, std::nullopt},
        {"a browser window as kept", {Shared::BrowserWindow{"b7", "Tab"}}, R{restored::BrowserWindow{"b7", "Tab"}}},
        {"a region follows its monitor", {Shared::Region{"HDMI-1", {10, -20}, {300, 200}}},
         R{restored::Region{{1930, -20, 300, 200}}}},
        {"a region on a missing monitor", {Shared::Region{"DP-3", {0, 0}, {1, 1}}}, std::nullopt},
        {"a region's position wraps", {Shared::Region{"HDMI-1", {2147483647, 0}, {1, 1}}},
         R{restored::Region{{-2147481729, 0, 1, 1}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(matched(c.kept, open), c.restored) << c.what;
}

// Builds a window source in the field order title, app id, kind, bounds; bounds are optional.
Castable window(std::string id, std::string app_id, std::string title, std::optional<Area> bounds = {}) {
    return {std::move(title), std::move(app_id), Castable::Window{std::move(id)}, bounds};
}

// Builds a monitor source with a fixed title, an empty app id and its bounds.
Castable monitor(std::string name, Area bounds) {
    return {"Built-in display", "", Castable::Monitor{std::move(name)}, bounds};
}

TEST(CastGrantsMatching, RecallFromTheCurrentSources) {
    const std::vector<Castable> current{monitor("eDP-1", {0, 0, 1920, 1080}), window("w1", "org.edit", "notes"),
                                        monitor("HDMI-1", {1920, 0, 1280, 1024}), window("w2", "org.web", "News")};
    // Windows first, each kind in the order listed; monitors are open whatever the types ask.
    EXPECT_EQ(open_now(current, monitor_bit | window_bit),
              (std::vector<Open>{open::Window{"w1", "org.edit", "notes"}, open::Window{"w2", "org.web", "News"},
                                 Placed{"eDP-1", {0, 0, 1920, 1080}}, Placed{"HDMI-1", {1920, 0, 1280, 1024}}}));
    EXPECT_EQ(open_now(current, monitor_bit),
              (std::vector<Open>{Placed{"eDP-1", {0, 0, 1920, 1080}}, Placed{"HDMI-1", {1920, 0, 1280, 1024}}}));

    const std::vector<Restored> all{restored::Window{"w2"}, restored::Monitor{"HDMI-1"},
                                    restored::BrowserWindow{"b1", "Tab"}, restored::Region{{5, 6, 7, 8}}};
    // Window and monitor entries return the current sources themselves, while browser windows and
    // regions are built anew; a region's bounds equal its area.
    EXPECT_EQ(castable(all, current, 7),
              (std::vector<Castable>{current[3], current[2], {"Tab", "", Castable::BrowserWindow{"b1"}, std::nullopt},
                                     {"", "", Castable::Region{{5, 6, 7, 8}}, Area{5, 6, 7, 8}}}));
    // A kind the requested types leave out fails the whole list, as does an id or name no current
    // source of that kind has.
    EXPECT_FALSE(castable({restored::BrowserWindow{"b1", "Tab"}}, current, monitor_bit | virtual_bit));
    EXPECT_FALSE(castable({restored::Region{{5, 6, 7, 8}}}, current, monitor_bit | window_bit));
    EXPECT_FALSE(castable({restored::Window{"gone"}}, current, 7));
    // "w1" is a window id, so it names no monitor.
    EXPECT_FALSE(castable({restored::Monitor{"w1"}}, current, 7));
    EXPECT_EQ(castable({}, current, 1), std::vector<Castable>{});
}

// The last argument is the persist mode: with mode 2 a browser window makes the whole list
// unkeepable, and a region needs a monitor to be kept relative to.
TEST(CastGrantsMatching, CastSourcesToKeep) {
    const std::vector<Placed> monitors{{"eDP-1", {0, 0, 1920, 1080}}};
    const std::vector<Castable> cast{window("w1", "org.edit", "notes"), monitor("eDP-1", {0, 0, 1920, 1080}),
                                     {"Tab", "", Castable::BrowserWindow{"b1"}, std::nullopt},
                                     {"", "", Castable::Region{{10, 20, 30, 40}}, Area{10, 20, 30, 40}}};
    EXPECT_EQ(to_keep(cast, monitors, 1),
              (List{Shared::Window{"org.edit", "notes"}, Shared::Monitor{"eDP-1"}, Shared::BrowserWindow{"b1", "Tab"},
                    Shared::Region{"eDP-1", {10, 20}, {30, 40}}}));
    // A browser window's id does not outlive the engine; a region needs a monitor.
    EXPECT_FALSE(to_keep(cast, monitors, 2));
    EXPECT_FALSE(to_keep({cast[3]}, {}, 0));
    EXPECT_EQ(to_keep({}, {}, 2), List{});
}

// What is kept comes back as it was cast, across the file.
TEST(CastGrantsMatching, KeptAndRecalledAcrossARestart) {
    TempFolder folder;
    const auto path = folder / file_name;
    const std::vector<Castable> before{window("w1", "org.edit", "notes"), monitor("eDP-1", {0, 0, 1920, 1080}),
                                       window("w2", "org.edit", "todo")};
    Grants grants = loaded(path);
    // Kept in reverse order to show that the order of the cast, not of the sources, comes back;
    // placed gives the monitors' positions for any region.
    const auto kept = to_keep({before[2], before[1], before[0]}, placed(before), 2);
    ASSERT_TRUE(kept);
    const auto token = grants.remember(std::nullopt, *kept, 2, [] { return std::string("0123"); }).token;
    ASSERT_EQ(token, "0123");

    // After a restart the windows have new ids and the titles changed.
    const std::vector<Castable> after{monitor("eDP-1", {0, 0, 1920, 1080}), window("n1", "org.edit", "todo"),
                                      window("n2", "org.edit", "other")};
    const auto recalled = loaded(path).recall(*token);
    ASSERT_TRUE(recalled);
    const auto restored = matched(*recalled, open_now(after, 7));
    ASSERT_TRUE(restored);
    EXPECT_EQ(castable(*restored, after, 7), (std::vector<Castable>{after[1], after[0], after[2]}));
}

}  // namespace
}  // namespace velmora::host::cast_grants
