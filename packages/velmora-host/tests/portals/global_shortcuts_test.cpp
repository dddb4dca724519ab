/*
 * Tests the global shortcuts model and its choices file: a session is created under a path for an
 * app, bind or restore fix each asked id's trigger and hand out numeric ids for bound triggers,
 * and pressed and released resolve those ids back to a session and shortcut id. Choices are kept
 * per app in Saved, which outlives sessions and is stored as compact JSON.
 */
#include "velmora/host/portals/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include "host_files.hpp"

namespace velmora::host::global_shortcuts {
namespace {

using protocol::BoundShortcut;
using protocol::ChosenTrigger;
using protocol::ProposedShortcut;
using protocol::TakenChord;
using testing::contents;
using testing::put;
using testing::TempFolder;

// Each asked shortcut has an id, a description and an optional preferred trigger.
const std::vector<Asked> two{{"a", "Play", "CTRL+a"}, {"b", "Stop", std::nullopt}};

Saved saved(std::map<std::string, std::map<std::string, std::optional<std::string>>> choices) {
    return Saved{std::move(choices)};
}

TEST(GlobalShortcutsModel, BindRecordsChoicesAndHandsOutFreshIds) {
    GlobalShortcuts model;
    model.create("/s1", "app");
    // The first trigger of an id decides; unasked ids and preferred triggers play no part.
    const auto listed = model.bind("/s1", two, {{"a", "CTRL+x"}, {"a", "CTRL+y"}, {"zzz", "CTRL+z"}});
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<ProposedShortcut>{{"a", "Play", "CTRL+x"}, {"b", "Stop", std::nullopt}}));
    EXPECT_EQ(model.saved(), saved({{"app", {{"a", "CTRL+x"}, {"b", std::nullopt}}}}));
    EXPECT_EQ(model.bound(), (std::vector<BoundShortcut>{{1, "app", "CTRL+x"}}));

    // The same chord in another session: its own id. A rebind drops the old ids.
    model.create("/s2", "other");
    model.bind("/s2", {{"q", "", std::nullopt}}, {{"q", "CTRL+x"}});
    model.bind("/s1", two, {{"a", "CTRL+x"}});
    // Rebinding /s1 retires id 1 and hands out id 3; ids are never reused.
    EXPECT_EQ(model.bound(), (std::vector<BoundShortcut>{{3, "app", "CTRL+x"}, {2, "other", "CTRL+x"}}));
    EXPECT_FALSE(model.bound_under(1));
    EXPECT_EQ(model.bound_under(3), (Holder{"/s1", "a"}));
    EXPECT_FALSE(model.bind("/nope", two, {}));
}

TEST(GlobalShortcutsModel, RestoreNeedsEveryAskedIdSaved) {
    GlobalShortcuts model(saved({{"app", {{"a", "CTRL+a"}, {"b", std::nullopt}}}}));
    model.create("/s", "app");
    // "c" has no saved choice, so nothing is restored and nothing is listed for the session.
    EXPECT_TRUE(std::holds_alternative<NotSaved>(model.restore("/s", {{"a", "", {}}, {"c", "", {}}})));
    EXPECT_EQ(model.list("/s"), Proposed{});
    EXPECT_TRUE(std::holds_alternative<NoSuchSession>(model.restore("/none", two)));

    const Restore restored = model.restore("/s", two);
    ASSERT_TRUE(std::holds_alternative<Restored>(restored));
    EXPECT_EQ(std::get<Restored>(restored).shortcuts,
              (std::vector<ProposedShortcut>{{"a", "Play", "CTRL+a"}, {"b", "Stop", std::nullopt}}));
    // Only "a" has a saved trigger, so only it is bound; the descriptions come from what was
    // asked.
    EXPECT_EQ(model.bound(), (std::vector<BoundShortcut>{{1, "app", "CTRL+a"}}));

    // Nothing asked: restored at once, whatever is saved.
    model.create("/fresh", "never-seen");
    EXPECT_TRUE(std::holds_alternative<Restored>(model.restore("/fresh", {})));
}

TEST(GlobalShortcutsModel, ReviewProposesSavedThenPreferredAndListsOthersChords) {
    GlobalShortcuts model(saved({{"app", {{"b", std::nullopt}, {"own", "CTRL+o"}}},
                                 {"x", {{"1", "CTRL+k"}, {"2", std::nullopt}}},
                                 {"y", {{"1", "CTRL+k"}}}}));
    model.create("/s", "app");
    // A saved choice wins over the preferred trigger, even a saved empty one, as for "b"; "a" has
    // no saved choice, so its preferred trigger is proposed.
    const auto dialog = model.review("/s", {{"a", "A", "CTRL+a"}, {"b", "B", "CTRL+b"}, {"own", "O", "CTRL+p"}});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->shortcuts, (std::vector<ProposedShortcut>{
                                     {"a", "A", "CTRL+a"}, {"b", "B", std::nullopt}, {"own", "O", "CTRL+o"}}));
    // Chords saved by other apps are listed with the app holding them; this app's own CTRL+o and
    // choices with no trigger are not.
    EXPECT_EQ(dialog->taken, (std::vector<TakenChord>{{"CTRL+k", "x"}, {"CTRL+k", "y"}}));
    EXPECT_FALSE(model.review("/none", {}));
}

TEST(GlobalShortcutsModel, PressAndReleaseFollowTheHeldSet) {
    GlobalShortcuts model;
    model.create("/s", "app");
    model.bind("/s", two, {{"a", "CTRL+a"}});
    // Pressing again while held resolves again; release resolves once, then the id is no longer
    // held.
    EXPECT_EQ(model.pressed(1), (Holder{"/s", "a"}));
    EXPECT_EQ(model.pressed(1), (Holder{"/s", "a"}));
    EXPECT_EQ(model.released(1), (Holder{"/s", "a"}));
    EXPECT_FALSE(model.released(1));
    // Unbound ids are held all the same but resolve to nothing.
    EXPECT_FALSE(model.pressed(9));
    EXPECT_FALSE(model.released(9));
    EXPECT_FALSE(model.released(9));
    // A closed session's held id no longer resolves; its choices stay.
    model.pressed(1);
    model.close("/s");
    EXPECT_FALSE(model.released(1));
    EXPECT_EQ(model.saved(), saved({{"app", {{"a", "CTRL+a"}, {"b", std::nullopt}}}}));
    model.create("/again", "app");
    // A new session of the same app starts with nothing asked, even though the app's saved choices
    // remain.
    EXPECT_EQ(model.current("/again"), std::vector<Asked>{});
}

// The state directory is used only when absolute; otherwise the file falls under home's
// .local/state, and with no usable base there is no path.
TEST(GlobalShortcutsFile, PathNeedsAnAbsoluteBase) {
    EXPECT_EQ(saved_file("/st", "/h"), std::filesystem::path("/st/velmora/global-shortcuts.json"));
    EXPECT_EQ(saved_file("rel", "/h"), std::filesystem::path("/h/.local/state/velmora/global-shortcuts.json"));
    EXPECT_EQ(saved_file("", "/h"), std::filesystem::path("/h/.local/state/velmora/global-shortcuts.json"));
    EXPECT_FALSE(saved_file(std::nullopt, "h"));
    EXPECT_FALSE(saved_file("", std::nullopt));
}

TEST(GlobalShortcutsFile, StoresCompactlyAndLoadsBack) {
    TempFolder folder;
    const auto path = folder / "deep/velmora/global-shortcuts.json";
    // A missing file loads as empty choices.
    EXPECT_EQ(Saved::load(path).value(), Saved{});
    ASSERT_TRUE(Saved{}.store(path));
    EXPECT_EQ(contents(path), "{}");
    const Saved choices = saved({{"b\"q", {{"z", std::nullopt}, {"a", "CTRL+é"}}}, {"", {{"s1", "CTRL+b"}}}});
    ASSERT_TRUE(choices.store(path));
    // Apps and ids are sorted, with "" first; a missing trigger is written as null and é is kept
    // as is.
    EXPECT_EQ(contents(path), R"({"":{"s1":"CTRL+b"},"b\"q":{"a":"CTRL+é","z":null}})");
    EXPECT_FALSE(std::filesystem::exists(folder / "deep/velmora/global-shortcuts.json.partial"));
    EXPECT_EQ(Saved::load(path).value(), choices);
    // A bare file name has no parent to write a partial file beside, so store refuses it.
    EXPECT_EQ(Saved{}.store("global-shortcuts.json").error(), "the choices' file has no directory");
}

TEST(GlobalShortcutsFile, MalformedFilesAreErrors) {
    TempFolder folder;
    const auto path = folder / "global-shortcuts.json";
    for (const char* text : {"", "[]", R"({"a":[]})", R"({"a":{"s":1}})", R"({"a":{"s":"x",}})", "{} x"}) {
        put(path, text);
        const auto loaded = Saved::load(path);
        EXPECT_FALSE(loaded) << text;
        if (!loaded) {
            // Each load error names a line.
            EXPECT_NE(loaded.error().find("line"), std::string::npos) << loaded.error();
        }
    }
    // A repeated id within an app keeps its last value, here null.
    put(path, " {\"a\" : {\"s\":\"x\",\"s\":null}}\n");
    EXPECT_EQ(Saved::load(path).value(), saved({{"a", {{"s", std::nullopt}}}}));
}

}  // namespace
}  // namespace velmora::host::global_shortcuts
