// Global shortcuts: bound through the shell's dialog, remembered, and heard pressed.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/shortcuts.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using protocol::BoundShortcut;
using protocol::PortalAnswer;
using protocol::PortalKind;
using Entries = std::vector<std::tuple<std::string, VariantMap>>;

// Applications call the front end interface; Backend below calls the impl interface directly, as
// the front end itself does.
constexpr const char* frontend = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* backend = "org.freedesktop.impl.portal.GlobalShortcuts";

// What the shell's listener was told, every time.
struct ShellHears {
    // The listener may be called from another thread than the test, so both writing and reading
    // hold this lock.
    std::mutex lock;
    // Each call appends the whole bound set at that moment, so back() is the current set and an
    // empty entry means nothing is bound.
    std::vector<std::vector<BoundShortcut>> lists;

    // The returned callback captures this, so the ShellHears must stay at the same address while
    // it is registered.
    Portals::Shortcuts listener() {
        return [this](std::vector<BoundShortcut> bound) {
            std::lock_guard hold(lock);
            lists.push_back(std::move(bound));
        };
    }
    // Returns a copy taken under the lock, so callers can compare it freely while calls keep
    // arriving.
    std::vector<std::vector<BoundShortcut>> all() {
        std::lock_guard hold(lock);
        return lists;
    }
};

// Builds the shortcuts value that the portal replies with: one entry holding description and
// trigger_description.
Variant described(const std::string& id, const std::string& description, const std::string& trigger) {
    return Variant::of(Entries{{id, VariantMap{{"description", Variant(description)},
                                               {"trigger_description", Variant(trigger)}}}});
}

TEST(GlobalShortcutsPortal, ABindingIsChosenRememberedAndHeardThroughTheFrontEnd) {
    PortalService service;
    ShellHears told;
    service.portals->listen_for_shortcuts(told.listener());
    service.start_frontend();
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    Heard activated(service.client, rule(frontend, "Activated"));
    Heard deactivated(service.client, rule(frontend, "Deactivated"));

    // session creates a session with request token "c" + token and session token token. It returns
    // the session handle from the Response, or an empty string on failure.
    const auto session = [&](const std::string& token) {
        const auto made = service.through(frontend, "CreateSession",
                                          dbus::pack(VariantMap{{"handle_token", Variant("c" + token)},
                                                                {"session_handle_token", Variant(token)}}));
        EXPECT_TRUE(made.ok()) << (made ? "" : made.error().text());
        const auto said = made ? response_at(responses, std::get<0>(*made->read<ObjectPath>()).value) : std::nullopt;
        EXPECT_TRUE(said && std::get<0>(*said) == 0u);
        return said ? *std::get<1>(*said).at("session_handle").as<std::string>() : std::string();
    };
    // bind proposes one shortcut, s1, with CTRL+a as its preferred trigger.
    const auto bind = [&](const std::string& session_handle, const std::string& token) {
        const Entries shortcuts{{"s1", VariantMap{{"description", Variant("Say hi")}, {"preferred_trigger", Variant("CTRL+a")}}}};
        return service.through(frontend, "BindShortcuts",
                               dbus::pack(ObjectPath{session_handle}, shortcuts, std::string(""),
                                          VariantMap{{"handle_token", Variant(token)}}));
    };

    const std::string first = session("one");
    const auto bound = bind(first, "b1");
    ASSERT_TRUE(bound.ok()) << bound.error().text();
    ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)))
        << contents(service.home.at("frontend.log"));
    const auto item = service.shown().at(0);
    const auto dialog = body_of<PortalKind::GlobalShortcuts>(item);
    EXPECT_EQ(dialog.shortcuts, (std::vector<protocol::ProposedShortcut>{{"s1", "Say hi", "CTRL+a"}}));
    // taken is empty because no other binding exists yet.
    EXPECT_TRUE(dialog.taken.empty());
    // The answer picks CTRL+b over the preferred CTRL+a. answer gives a false value when the
    // answer is accepted.
    EXPECT_FALSE(service.portals->answer(item.id, PortalAnswer::GlobalShortcuts{{{"s1", "CTRL+b"}}}));

    const auto said = response_at(responses, std::get<0>(*bound->read<ObjectPath>()).value);
    ASSERT_TRUE(said);
    EXPECT_EQ(std::get<0>(*said), 0u);
    EXPECT_EQ(std::get<1>(*said).at("shortcuts"), described("s1", "Say hi", "CTRL+b"));
    // The shell hears numeric id 1 for s1, under the empty app id this test client has, with the
    // chosen chord.
    EXPECT_EQ(told.all(), (std::vector<std::vector<BoundShortcut>>{{{1, "", "CTRL+b"}}}));
    // Choices are stored per app id and then per shortcut id.
    EXPECT_EQ(contents(service.home.at("state/velmora/global-shortcuts.json")), R"({"":{"s1":"CTRL+b"}})");

    // Pressing and releasing shortcut 1 should give one Activated and one Deactivated, each naming
    // the first session and s1.
    service.portals->shortcut(1, true);
    service.portals->shortcut(1, false);
    ASSERT_TRUE(activated.count_reaches(1));
    ASSERT_TRUE(deactivated.count_reaches(1));
    for (auto* heard : {&activated, &deactivated}) {
        const auto [handle, id, timestamp, options] = *heard->messages()[0].read<ObjectPath, std::string, std::uint64_t, VariantMap>();
        EXPECT_EQ(handle.value, first);
        EXPECT_EQ(id, "s1");
        EXPECT_TRUE(options.empty());
    }

    // Chosen before: a second session binds at once.
    const std::string second = session("two");
    const auto again = bind(second, "b2");
    ASSERT_TRUE(again.ok()) << again.error().text();
    const auto restored = response_at(responses, std::get<0>(*again->read<ObjectPath>()).value);
    ASSERT_TRUE(restored);
    EXPECT_EQ(std::get<0>(*restored), 0u);
    EXPECT_EQ(std::get<1>(*restored).at("shortcuts"), described("s1", "Say hi", "CTRL+b"));
    EXPECT_TRUE(service.shown().empty());
    EXPECT_EQ(told.all().back(), (std::vector<BoundShortcut>{{1, "", "CTRL+b"}, {2, "", "CTRL+b"}}));
}

// Straight to the backend, as the front end calls it.
struct Backend {
    PortalService service;
    ShellHears told;

    // The listener is registered at construction, so every binding made through this fixture is
    // heard.
    Backend() { service.portals->listen_for_shortcuts(told.listener()); }

    // Returns the CreateSession response code, or 99 when the call itself failed, a value no
    // response uses.
    std::uint32_t create(const std::string& session, const std::string& app_id) {
        const auto made = service.call(backend, "CreateSession",
                                       dbus::pack(ObjectPath{"/r/c"}, ObjectPath{session}, app_id, VariantMap{}));
        EXPECT_TRUE(made.ok()) << (made ? "" : made.error().text());
        return made ? std::get<0>(*made->read<std::uint32_t, VariantMap>()) : 99;
    }
    // Returns a future because the backend replies only after the dialog is answered, and the test
    // must answer it in the meantime.
    std::future<Result<dbus::Message, dbus::Error>> bind(const std::string& request, const std::string& session,
                                                         Entries shortcuts) {
        return calling(service, backend, "BindShortcuts",
                       dbus::pack(ObjectPath{request}, ObjectPath{session}, std::move(shortcuts), std::string(""), VariantMap{}));
    }
    // Waits for the one dialog and answers it.
    void answer(PortalAnswer answer) {
        ASSERT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
        EXPECT_FALSE(service.portals->answer(service.shown().at(0).id, std::move(answer)));
    }
    // Returns the response code and results of ListShortcuts, or a default tuple if the call
    // failed.
    std::tuple<std::uint32_t, VariantMap> list(const std::string& session) {
        const auto listed = service.call(backend, "ListShortcuts", dbus::pack(ObjectPath{"/r/l"}, ObjectPath{session}));
        EXPECT_TRUE(listed.ok());
        return listed ? *listed->read<std::uint32_t, VariantMap>() : std::tuple<std::uint32_t, VariantMap>{};
    }
};

// Blocks until the pending call returns, then gives its response code, or 99 if the call failed.
std::uint32_t code(std::future<Result<dbus::Message, dbus::Error>>& call) {
    const auto done = call.get();
    EXPECT_TRUE(done.ok()) << (done ? "" : done.error().text());
    return done ? std::get<0>(*done->read<std::uint32_t, VariantMap>()) : 99;
}

TEST(GlobalShortcutsPortal, RefusalsAndCancelsLeaveTheBindingsAlone) {
    Backend portal;
    // An unknown session gets code 2, both when listing and when binding.
    EXPECT_EQ(std::get<0>(portal.list("/s/none")), 2u);
    auto unknown = portal.bind("/r/0", "/s/none", {{"a", {}}});
    EXPECT_EQ(code(unknown), 2u);

    ASSERT_EQ(portal.create("/s/1", "org.app"), 0u);
    // A second CreateSession on the same session path is refused with 2.
    EXPECT_EQ(portal.create("/s/1", "org.app"), 2u);

    // Odd option types count as no description and no trigger.
    auto canceled = portal.bind("/r/1", "/s/1", {{"a", {{"description", Variant(ObjectPath{"/x"})},
                                                        {"preferred_trigger", Variant(std::uint32_t{3})}}}});
    ASSERT_TRUE(eventually([&] { return portal.service.shown().size() == 1; }, std::chrono::seconds(20)));
    // The wrongly typed description becomes "", and the wrongly typed trigger becomes no trigger.
    EXPECT_EQ(body_of<PortalKind::GlobalShortcuts>(portal.service.shown().at(0)).shortcuts,
              (std::vector<protocol::ProposedShortcut>{{"a", "", std::nullopt}}));
    portal.answer(PortalAnswer::Canceled{});
    // Canceled maps to code 1 and Refused to code 2. Neither keeps a binding, tells the shell or
    // writes the file.
    EXPECT_EQ(code(canceled), 1u);
    auto refused = portal.bind("/r/2", "/s/1", {{"a", {}}});
    portal.answer(PortalAnswer::Refused{});
    EXPECT_EQ(code(refused), 2u);
    EXPECT_EQ(portal.list("/s/1"), (std::tuple<std::uint32_t, VariantMap>{0u, {{"shortcuts", Variant::of(Entries{})}}}));
    EXPECT_TRUE(portal.told.all().empty());
    EXPECT_FALSE(std::filesystem::exists(portal.service.home.at("state/velmora/global-shortcuts.json")));

    // Closed while the dialog was up: refused, nothing kept.
    auto orphaned = portal.bind("/r/3", "/s/1", {{"a", {}}});
    ASSERT_TRUE(eventually([&] { return portal.service.shown().size() == 1; }, std::chrono::seconds(20)));
    // Closing the session while its dialog is up makes the later answer count for nothing: code 2,
    // and nothing is heard.
    ASSERT_TRUE(portal.service.call("org.freedesktop.impl.portal.Session", "Close", {}, "/s/1").ok());
    portal.answer(PortalAnswer::GlobalShortcuts{{{"a", "CTRL+a"}}});
    EXPECT_EQ(code(orphaned), 2u);
    EXPECT_TRUE(portal.told.all().empty());
}

TEST(GlobalShortcutsPortal, AReviewRunsOnAfterTheCallAndEndsInShortcutsChanged) {
    Backend portal;
    Heard changed(portal.service.client, rule(backend, "ShortcutsChanged"));
    ASSERT_EQ(portal.create("/s/1", "org.app"), 0u);
    // a carries a description and b none, so the review later shows "" for b.
    auto bound = portal.bind("/r/1", "/s/1", {{"a", {{"description", Variant("A")}}}, {"b", {}}});
    portal.answer(PortalAnswer::GlobalShortcuts{{{"a", "CTRL+a"}, {"b", "CTRL+b"}}});
    ASSERT_EQ(code(bound), 0u);

    // Unknown sessions get the empty reply and no dialog.
    ASSERT_TRUE(portal.service.call(backend, "ConfigureShortcuts",
                                    dbus::pack(ObjectPath{"/s/none"}, std::string(""), VariantMap{})).ok());
    // Configuring an existing session opens a dialog showing each shortcut's current chord.
    ASSERT_TRUE(portal.service.call(backend, "ConfigureShortcuts",
                                    dbus::pack(ObjectPath{"/s/1"}, std::string(""), VariantMap{})).ok());
    ASSERT_TRUE(eventually([&] { return portal.service.shown().size() == 1; }, std::chrono::seconds(20)));
    const auto item = portal.service.shown().at(0);
    // The dialog carries the app id given to create, not the caller's.
    EXPECT_EQ(item.app_id, "org.app");
    EXPECT_EQ(body_of<PortalKind::GlobalShortcuts>(item).shortcuts,
              (std::vector<protocol::ProposedShortcut>{{"a", "A", "CTRL+a"}, {"b", "", "CTRL+b"}}));
    // Leaving "b" without a chord: the file says null and the shell forgets the chord.
    portal.answer(PortalAnswer::GlobalShortcuts{{{"a", "CTRL+x"}}});
    ASSERT_TRUE(changed.count_reaches(1));
    const auto [handle, shortcuts] = *changed.messages()[0].read<ObjectPath, Entries>();
    EXPECT_EQ(handle.value, "/s/1");
    EXPECT_EQ(Variant::of(shortcuts),
              Variant::of(Entries{{"a", {{"description", Variant("A")}, {"trigger_description", Variant("CTRL+x")}}},
                                  {"b", {{"description", Variant("")}, {"trigger_description", Variant("")}}}}));
    EXPECT_EQ(contents(portal.service.home.at("state/velmora/global-shortcuts.json")),
              R"({"org.app":{"a":"CTRL+x","b":null}})");
    // a and b were given ids 1 and 2 at the first bind. The review binds a under a fresh id 3 and
    // drops b.
    EXPECT_EQ(portal.told.all().back(), (std::vector<BoundShortcut>{{3, "org.app", "CTRL+x"}}));

    // A cancelled review tells nobody anything.
    ASSERT_TRUE(portal.service.call(backend, "ConfigureShortcuts",
                                    dbus::pack(ObjectPath{"/s/1"}, std::string(""), VariantMap{})).ok());
    portal.answer(PortalAnswer::Canceled{});
    // The cancelled review only has to clear the dialog; the ShortcutsChanged count checked below
    // shows nothing else was sent.
    ASSERT_TRUE(eventually([&] { return portal.service.shown().empty(); }, std::chrono::seconds(20)));

    // Closing the session lets go of its chords; the choices stay.
    ASSERT_TRUE(portal.service.call("org.freedesktop.impl.portal.Session", "Close", {}, "/s/1").ok());
    // After Close the shell's latest list is empty, while the stored choices stay and no second
    // ShortcutsChanged is sent.
    EXPECT_TRUE(eventually([&] { return portal.told.all().back().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(changed.messages().size(), 1u);
}

TEST(GlobalShortcutsState, ChoicesAreStoredOnlyWhenTheyChangeAndTheShellHearsNewIds) {
    TempFolder folder;
    const auto file = folder / "velmora/global-shortcuts.json";
    std::filesystem::create_directories(file.parent_path());
    put(file, "not json");
    // The state is opened on a file whose contents are not JSON, to show that such a file is left
    // until a choice is saved.
    portals::Shortcuts state(file);
    ShellHears told;
    state.listen(told.listener());
    using Model = host::global_shortcuts::GlobalShortcuts;
    // Creating a session changes nothing anyone sees.
    state.change([](Model& model) { model.create("/s", "app"); });
    // The unreadable file is left as it was.
    EXPECT_EQ(contents(file), "not json");
    EXPECT_TRUE(told.all().empty());

    // The unreadable file is replaced by the first choice of this run.
    auto listed = state.chose("/s", {{"a", "", std::nullopt}}, PortalAnswer::GlobalShortcuts{{{"a", "CTRL+a"}}});
    // chose returns a variant: Proposed when the choice is taken, and a response code otherwise.
    ASSERT_TRUE(std::holds_alternative<host::global_shortcuts::Proposed>(listed));
    EXPECT_EQ(contents(file), R"({"app":{"a":"CTRL+a"}})");
    // The file is removed so that the next check can show whether an identical choice writes it
    // again.
    std::filesystem::remove(file);

    // Choosing what is saved already writes nothing but binds under a new id.
    state.chose("/s", {{"a", "", std::nullopt}}, PortalAnswer::GlobalShortcuts{{{"a", "CTRL+a"}}});
    EXPECT_FALSE(std::filesystem::exists(file));
    // The shell is told twice: id 1 for the first choice and id 2 for the repeat, both with
    // CTRL+a.
    EXPECT_EQ(told.all(), (std::vector<std::vector<BoundShortcut>>{{{1, "app", "CTRL+a"}}, {{2, "app", "CTRL+a"}}}));
    // An Access answer does not fit a shortcuts choice, and an unknown session cannot choose; both
    // give 2.
    EXPECT_EQ(std::get<std::uint32_t>(state.chose("/s", {}, PortalAnswer::Access{})), 2u);
    EXPECT_EQ(std::get<std::uint32_t>(state.chose("/gone", {}, PortalAnswer::GlobalShortcuts{})), 2u);
}

}  // namespace
}  // namespace velmora::compositor::testing
