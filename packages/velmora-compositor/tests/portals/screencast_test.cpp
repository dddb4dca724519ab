// The ScreenCast portal against a faked event loop: its interface, the options it keeps, the
// shell's picker, the streams it starts and stops, and how sessions end.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "portals/fake_desk.hpp"
#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/screencast.hpp"

namespace velmora::compositor::testing {
namespace {

namespace screencast = portals::screencast;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Answer = protocol::PortalAnswer;
using Pick = protocol::CastPick;
using Reply = std::tuple<std::uint32_t, VariantMap>;

// Tests the ScreenCast portal against a faked event loop. The option, restore-token, pick and
// dialog helpers are checked against tables of cases. CastPortal then drives the portal over D-Bus
// calls, and its Casts member answers each casting request the portal sends to the loop, recording
// which ids were started and stopped and holding each running cast's event callback so a test can
// end it. A session follows CreateSession, SelectSources, then Start, which shows the shell's
// dialog for the test to answer. Reply codes seen here are 0 for success, 1 for canceled and 2 for
// refused.
constexpr const char* cast_interface = "org.freedesktop.impl.portal.ScreenCast";

// The braced list is evaluated left to right, so "Screen " + name is built before name is moved
// into the Monitor. For example, monitor("velmora-1", ...) is titled "Screen velmora-1", which the
// dialog expectations rely on.
casting::Candidate monitor(std::string name, BufferRect area) {
    return {"Screen " + name, "", casting::Source{casting::Source::Monitor{std::move(name)}}, area};
}
// Every window gets the application id "org.example.Editor" and the area {10, 20, 300, 200},
// whatever its id.
casting::Candidate window(std::string id, std::string title) {
    return {std::move(title), "org.example.Editor", casting::Source{casting::Source::Window{std::move(id)}},
            BufferRect{10, 20, 300, 200}};
}

// On a failed call this records a non-fatal failure and returns a default Reply, code 0 with empty
// results. That compares equal to an empty success, so the test is failed only by ADD_FAILURE.
Reply reply_of(const Result<dbus::Message, dbus::Error>& answered) {
    if (!answered) {
        ADD_FAILURE() << answered.error().text();
        return {};
    }
    // The body is read as the portal's (u a{sv}) answer: the response code, then the results map.
    return *answered->read<std::uint32_t, VariantMap>();
}

// ---- options and restore data --------------------------------------------------------------

TEST(ScreenCastOptions, TheFirstBadOptionIsReportedAndGoodOnesAreKept) {
    // The restore data built for token "abc", which the fully set case must read back as
    // restore_token "abc".
    const auto restore = screencast::restore_data("abc");
    struct Case {
        VariantMap options;
        std::string why;  // empty: accepted
    };
    // The first two cases are accepted; each other case names the only error expected. In the
    // fifth case types is reported although "cursor_mode" sorts before it, so types is checked
    // first.
    const std::vector<Case> cases{
        {{}, ""},
        {{{"types", Variant(std::uint32_t{7})}, {"cursor_mode", Variant(std::uint32_t{4})},
          {"persist_mode", Variant(std::uint32_t{2})}, {"multiple", Variant(true)}, {"restore_data", restore}},
         ""},
        {{{"types", Variant(std::uint32_t{0})}}, "source types 0"},
        {{{"types", Variant(std::uint32_t{8})}, {"cursor_mode", Variant(std::uint32_t{3})}}, "source types 8"},
        {{{"types", Variant(std::uint64_t{1})}}, "types is not a u32"},
        {{{"cursor_mode", Variant(std::uint32_t{3})}}, "cursor mode 3"},
        {{{"cursor_mode", Variant(std::int32_t{1})}}, "cursor_mode is not a u32"},
        {{{"persist_mode", Variant(std::uint32_t{3})}}, "persist mode 3"},
        {{{"persist_mode", Variant("2")}}, "persist_mode is not a u32"},
        {{{"multiple", Variant(std::uint32_t{1})}}, "multiple is not a boolean"},
        // Unreadable restore data is no token, never a fault.
        {{{"restore_data", Variant("abc")}, {"other", Variant(1.5)}}, ""},
    };
    for (const auto& c : cases) {
        const auto read = screencast::selected(c.options);
        // A wrongly refused case shows its error text in the failure message.
        if (c.why.empty()) EXPECT_TRUE(read.ok()) << read.error();
        else if (read.ok()) ADD_FAILURE() << "accepted; wanted " << c.why;
        else EXPECT_EQ(read.error(), c.why);
    }
    // cursor_mode 4 reads as metadata, and types 7 allows all three bits.
    const auto all = screencast::selected(cases[1].options).value();
    EXPECT_EQ(all.types, 7u);
    EXPECT_EQ(all.cursor_mode, screencast::CursorMode::metadata);
    EXPECT_EQ(all.persist_mode, 2);
    EXPECT_TRUE(all.multiple);
    EXPECT_EQ(all.restore_token, "abc");
    // With no options the defaults are types 1, a hidden cursor and no token.
    const auto none = screencast::selected({}).value();
    EXPECT_EQ(none.types, 1u);
    EXPECT_EQ(none.cursor_mode, screencast::CursorMode::hidden);
    EXPECT_FALSE(none.restore_token);
}

// Restore data is a struct of vendor, version and a boxed token. Only vendor "velmora" with a u32
// version of 1 and a string token yields the token. A different version, a different vendor, a
// non-string token, an i32 version, a fourth field or a bare string all give nullopt.
TEST(ScreenCastOptions, OnlyThisDesktopsVersionOneRestoreDataCarriesAToken) {
    const auto data = [](Variant vendor, Variant version, Variant token) {
        return Variant::structure({std::move(vendor), std::move(version), Variant::boxed(std::move(token))});
    };
    EXPECT_EQ(screencast::restore_token(data(Variant("velmora"), Variant(std::uint32_t{1}), Variant("t"))), "t");
    for (const Variant& other :
         {data(Variant("velmora"), Variant(std::uint32_t{2}), Variant("t")),
          data(Variant("other"), Variant(std::uint32_t{1}), Variant("t")),
          data(Variant("velmora"), Variant(std::uint32_t{1}), Variant(std::uint32_t{42})),
          data(Variant("velmora"), Variant(std::int32_t{1}), Variant("t")),
          Variant::structure({Variant("velmora"), Variant(std::uint32_t{1}), Variant::boxed(Variant("t")), Variant(true)}),
          Variant("velmora")})
        EXPECT_EQ(screencast::restore_token(other), std::nullopt) << other.signature();
    // Fresh tokens are 32 lowercase hex characters, and two calls never return the same one here.
    const auto token = screencast::fresh_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, screencast::fresh_token());
}

// ---- picking ---------------------------------------------------------------------------------

TEST(ScreenCastPicking, PicksMapToWhatWasOfferedAndTheAllowedTypes) {
    // In these cases a window needs types bit 2, a monitor bit 1, a region bit 4 and a browser
    // window bit 2. An id not among the offered candidates is refused even with types 7, while a
    // browser window is accepted without being offered.
    const std::vector<casting::Candidate> offered{window("w1", "Notes"), monitor("velmora-0", {0, 0, 1280, 800})};
    struct Case {
        Pick pick;
        std::uint32_t types;
        std::optional<casting::Source> source;
    };
    // A region pick of position {5, 6} and size {7, 8} becomes the rectangle {5, 6, 7, 8}. A zero
    // width or a negative height is refused.
    const casting::Source region{casting::Source::Region{{5, 6, 7, 8}}};
    const std::vector<Case> cases{
        {Pick::Window{"w1"}, 2, offered[0].source},
        {Pick::Window{"w1"}, 1, std::nullopt},
        {Pick::Window{"w9"}, 7, std::nullopt},
        {Pick::Monitor{"velmora-0"}, 1, offered[1].source},
        {Pick::Monitor{"velmora-0"}, 2, std::nullopt},
        {Pick::Monitor{"velmora-1"}, 7, std::nullopt},
        {Pick::BrowserWindow{"", "Tab"}, 2, casting::Source{casting::Source::BrowserWindow{""}}},
        {Pick::BrowserWindow{"b1", "Tab"}, 5, std::nullopt},
        {Pick::Region{{5, 6}, {7, 8}}, 4, region},
        {Pick::Region{{5, 6}, {7, 8}}, 3, std::nullopt},
        {Pick::Region{{5, 6}, {0, 100}}, 4, std::nullopt},
        {Pick::Region{{5, 6}, {7, -1}}, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = screencast::chosen(c.pick, offered, c.types);
        // Only the chosen source is compared; the pick as JSON and the types go into the failure
        // message.
        EXPECT_EQ(got ? std::optional(got->source) : std::nullopt, c.source) << json::to_string(c.pick) << " " << c.types;
    }
    const auto area = screencast::chosen(Pick::Region{{5, 6}, {7, 8}}, offered, 4);
    EXPECT_EQ(area->area, (BufferRect{5, 6, 7, 8}));
    // A browser-window choice carries no area.
    EXPECT_FALSE(screencast::chosen(Pick::BrowserWindow{"b", "Tab"}, offered, 2)->area);
}

// types 4 | 1 allows regions and monitors but not bit 2. dialog_of still lists both candidates it
// is given. A monitor is shown with its name, title and only the size of its area, here 1280 by
// 800.
TEST(ScreenCastPicking, TheDialogOffersTheSourcesAndWhatElseMayBeDrawn) {
    const std::vector<casting::Candidate> offered{window("w1", "Notes"), monitor("velmora-0", {0, 0, 1280, 800})};
    screencast::SourceSelection selection;
    selection.types = 4 | 1;
    selection.multiple = true;
    const auto dialog = screencast::dialog_of(offered, selection, std::nullopt);
    EXPECT_EQ(dialog.sources, (std::vector<protocol::CastSource>{
                                  protocol::CastSource::Window{"w1", "Notes", "org.example.Editor"},
                                  protocol::CastSource::Monitor{"velmora-0", "Screen velmora-0", {1280, 800}}}));
    EXPECT_TRUE(dialog.multiple);
    EXPECT_TRUE(dialog.region);
    EXPECT_FALSE(dialog.browser_windows);
    // No desk was given, and the serialized dialog has no "desk" key at all rather than a null
    // one.
    EXPECT_EQ(json::to_string(protocol::PortalKind{protocol::PortalKind::ScreenCast{dialog}}).find("\"desk\""), std::string::npos);
}

// ---- the portal ------------------------------------------------------------------------------

casting::shots::Desk small_desk() {
    // A 2 by 1 picture where every pixel is {0, 0, 255, 255}, with one shot area named velmora-0
    // covering it. The portal's dialog reports this desk's width of 2.
    return {painted(2, 1, [](auto, auto) { return std::array<std::uint8_t, 4>{0, 0, 255, 255}; }),
            {protocol::ShotArea{"velmora-0", "Screen", protocol::ShotRect{0, 0, 2, 1}}},
            {},
            BufferRect{0, 0, 2, 1}};
}

// The event loop's casts, faked: every cast is ready at once with node 1000 + its id unless
// told to fail; a stop ends it.
class Casts {
public:
    // Every casting request the loop receives from the portal is routed to answer.
    explicit Casts(FakeDesk& loop) {
        loop.also([this](casting::Request& request) { answer(request); });
    }
    // What the loop lists from now on.
    void retitle(std::size_t at, std::string title) {
        std::lock_guard hold(lock_);
        // at throws for an index past the three listed candidates.
        candidates_.at(at).title = std::move(title);
    }
    // Casts of this source end at once, without a node.
    void fail(casting::Source source) {
        std::lock_guard hold(lock_);
        failing_.push_back(std::move(source));
    }

    std::vector<std::uint64_t> started() {
        std::lock_guard hold(lock_);
        return started_;
    }
    std::vector<std::uint64_t> stopped() {
        std::lock_guard hold(lock_);
        return stopped_;
    }
    // Lets go of every running cast unended, as a loop that quits.
    void drop() {
        // The map is swapped out under the lock and destroyed when the function returns, after the
        // lock is released. The callbacks are dropped without any Ended event.
        std::map<std::uint64_t, casting::Events> running;
        {
            std::lock_guard hold(lock_);
            running.swap(running_);
        }
    }
    // Ends a running cast as the loop would when its consumer leaves.
    void end(std::uint64_t id) {
        casting::Events events;
        {
            std::lock_guard hold(lock_);
            // The callback is taken and its entry erased under the lock, then called outside it,
            // so a callback that reaches back into Casts cannot deadlock on lock_. For an unknown
            // id the entry is inserted and erased again, and nothing is sent.
            events = std::exchange(running_[id], {});
            running_.erase(id);
        }
        if (events) events(casting::Event{casting::lifecycle::Ended{casting::lifecycle::Ended::Kind::ConsumerLeft, ""}});
    }

private:
    // Dispatches on the request's variant: a candidate list, a new cast, or a stop.
    void answer(casting::Request& request) {
        if (auto* asked = std::get_if<casting::Request::Candidates>(&request.what)) {
            std::vector<casting::Candidate> listed;
            {
                std::lock_guard hold(lock_);
                // The list is copied under the lock and the reply is sent outside it.
                listed = candidates_;
            }
            return std::move(asked->reply).send(std::move(listed));
        }
        if (auto* cast = std::get_if<casting::Request::Cast>(&request.what)) {
            bool fails = false;
            {
                std::lock_guard hold(lock_);
                // Every cast counts as started, failing ones too, so tests that compare stopped
                // with started expect a stop for each.
                started_.push_back(cast->id.value);
                fails = std::find(failing_.begin(), failing_.end(), cast->source) != failing_.end();
            }
            // A failing cast gets Ended Failed and is never kept as running, so a later stop for
            // it sends nothing back.
            if (fails)
                return cast->events(casting::Event{casting::lifecycle::Ended{casting::lifecycle::Ended::Kind::Failed, "no"}});
            // For example, cast id 3 becomes ready on node 1003, the value the stream entries are
            // checked against. Ready is delivered before the callback is stored under the lock.
            cast->events(casting::Event{casting::Event::Ready{static_cast<std::uint32_t>(1000 + cast->id.value)}});
            std::lock_guard hold(lock_);
            running_[cast->id.value] = std::move(cast->events);
            return;
        }
        if (auto* stop = std::get_if<casting::Request::Stop>(&request.what)) {
            {
                std::lock_guard hold(lock_);
                // The stop is recorded even when the cast is no longer running.
                stopped_.push_back(stop->id.value);
            }
            casting::Events events;
            {
                std::lock_guard hold(lock_);
                if (auto found = running_.find(stop->id.value); found != running_.end()) {
                    events = std::move(found->second);
                    running_.erase(found);
                }
            }
            // Ended Stopped is sent only to a cast that was still running.
            if (events) events(casting::Event{casting::lifecycle::Ended{casting::lifecycle::Ended::Kind::Stopped, ""}});
        }
    }

    // Guards every field below, since answer runs on the loop's side while tests read from their
    // own thread.
    std::mutex lock_;
    std::vector<std::uint64_t> started_, stopped_;
    std::map<std::uint64_t, casting::Events> running_;
    std::vector<casting::Source> failing_;
    // The loop's list by default: window w1 and monitors velmora-0 and velmora-1, the second
    // placed at x 1280.
    std::vector<casting::Candidate> candidates_{window("w1", "Notes"), monitor("velmora-0", {0, 0, 1280, 800}),
                                                monitor("velmora-1", {1280, 0, 1024, 768})};
};

// Fixture for the portal on one FakeDesk. Members are built in order: loop, then casts hooked into
// it, then the service using loop.casting(). The destructor body runs drop before any member is
// destroyed.
struct CastPortal {
    FakeDesk loop{small_desk()};
    Casts casts{loop};
    PortalService service{PortalOptions{.casting = loop.casting()}};
    // The streams' listeners go while the shell's listener is still there.
    ~CastPortal() { casts.drop(); }

    // CreateSession uses request handle /r/c, application id "app" and no options.
    Reply create(const std::string& session) {
        return reply_of(service.call(cast_interface, "CreateSession",
                                     dbus::pack(ObjectPath{"/r/c"}, ObjectPath{session}, std::string("app"), VariantMap{})));
    }
    Reply select(const std::string& session, VariantMap options) {
        return reply_of(service.call(cast_interface, "SelectSources",
                                     dbus::pack(ObjectPath{"/r/s"}, ObjectPath{session}, std::string("app"), options)));
    }
    // Start blocks until the dialog is answered or refused, so it returns a future. A caller that
    // gets a dialog must answer it before waiting on the result.
    std::future<Result<dbus::Message, dbus::Error>> start(const std::string& session, const std::string& request) {
        return calling(service, cast_interface, "Start",
                       dbus::pack(ObjectPath{request}, ObjectPath{session}, std::string("org.example.App"),
                                  std::string(""), VariantMap{}));
    }
    // The open screen-cast dialog, once shown.
    std::optional<protocol::PortalRequest> dialog() {
        std::optional<protocol::PortalRequest> shown;
        // Polls the shell's shown requests for up to 20 seconds. If several ScreenCast items are
        // listed, the last one is kept.
        eventually([&] {
            for (const auto& item : service.shown())
                if (std::holds_alternative<protocol::PortalKind::ScreenCast>(item.kind)) shown = item;
            return shown.has_value();
        }, std::chrono::seconds(20));
        return shown;
    }
    // Starts with the shell picking `picks`.
    Reply started(const std::string& session, const std::string& request, std::vector<Pick> picks) {
        auto call = start(session, request);
        const auto shown = dialog();
        if (!shown) {
            ADD_FAILURE() << "no dialog";
            return {};
        }
        service.portals->answer(shown->id, Answer::ScreenCast{std::move(picks)});
        return reply_of(call.get());
    }
    // A session counts as served while Properties.Get of Version on the session interface succeeds
    // at its path. Once the session is closed the call fails.
    bool session_served(const std::string& session) {
        auto answer = service.client.call({portals::portal_name, session, "org.freedesktop.DBus.Properties", "Get",
                                           dbus::pack(std::string(portals::session_interface_name), std::string("Version"))});
        return answer.ok();
    }
};

// The interface has a lowercase "version" property of 5, and AvailableSourceTypes and
// AvailableCursorModes of 7 each. A capitalised "Version" is refused.
TEST(ScreenCastPortal, TheInterfaceShowsItsConstantsAndComments) {
    CastPortal portal;
    const auto get = [&](const std::string& name) {
        return portal.service.call("org.freedesktop.DBus.Properties", "Get",
                                   dbus::pack(std::string(cast_interface), name));
    };
    for (const auto& [name, value] : std::map<std::string, std::uint32_t>{
             {"version", 5}, {"AvailableSourceTypes", 7}, {"AvailableCursorModes", 7}}) {
        auto got = get(name);
        ASSERT_TRUE(got.ok()) << name;
        EXPECT_EQ(std::get<0>(*got->read<Variant>()).as<std::uint32_t>(), value) << name;
    }
    EXPECT_FALSE(get("Version").ok());
    auto xml = portal.service.call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    ASSERT_TRUE(xml.ok());
    const auto text = std::get<0>(*xml->read<std::string>());
    // The introspection XML carries each method's doc comment text.
    for (const char* line : {"\n Open a session. Closing it stops its streams.\n",
                             "\n Keep the application's options for `Start`. An option the portal does\n not allow answers `2`.\n",
                             "\n Ask what to share, or recall it from a restore token, and start a\n stream of each.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ScreenCastPortal, StartCastsThePickedMonitorAndCloseStopsIt) {
    CastPortal portal;
    auto& service = portal.service;
    EXPECT_EQ(portal.create("/s/1"), (Reply{0, {}}));
    // A bad option changes nothing kept; Start without a selection refuses.
    EXPECT_EQ(portal.select("/s/1", {{"types", Variant(std::uint32_t{0})}}), (Reply{2, {}}));
    // This Start answers 2 without a dialog, so the future can be waited on directly.
    EXPECT_EQ(reply_of(portal.start("/s/1", "/r/0").get()), (Reply{2, {}}));
    EXPECT_EQ(portal.select("/s/unknown", {}), (Reply{2, {}}));
    // Types 1 limits the selection to monitors.
    EXPECT_EQ(portal.select("/s/1", {{"types", Variant(std::uint32_t{1})}}), (Reply{0, {}}));

    auto call = portal.start("/s/1", "/r/1");
    const auto shown = portal.dialog();
    ASSERT_TRUE(shown);
    const auto dialog = body_of<protocol::PortalKind::ScreenCast>(*shown);
    // Only the two monitors are offered; the loop's window w1 is left out under types 1.
    EXPECT_EQ(dialog.sources, (std::vector<protocol::CastSource>{
                                  protocol::CastSource::Monitor{"velmora-0", "Screen velmora-0", {1280, 800}},
                                  protocol::CastSource::Monitor{"velmora-1", "Screen velmora-1", {1024, 768}}}));
    // The desk picture comes from small_desk.
    ASSERT_TRUE(dialog.desk);
    EXPECT_EQ(dialog.desk->width, 2u);
    service.portals->answer(shown->id, Answer::ScreenCast{{Pick::Monitor{"velmora-1"}}});
    const auto [code, results] = reply_of(call.get());
    ASSERT_EQ(code, 0u);
    // No persist_mode was asked for, so no restore data is returned.
    EXPECT_FALSE(results.contains("restore_data"));
    ASSERT_EQ(portal.casts.started().size(), 1u);
    const std::uint64_t id = portal.casts.started()[0];
    // Each stream is a (node, properties) pair built by stream_entry, and the node is 1000 plus
    // the cast id.
    EXPECT_EQ(results.at("streams"),
              Variant::array("(ua{sv})", {screencast::stream_entry(static_cast<std::uint32_t>(1000 + id),
                                                                    monitor("velmora-1", {1280, 0, 1024, 768}))}));
    // items()[0] is the first stream's struct, and its items()[1] is the property map.
    const auto entry = results.at("streams").items()[0].items()[1].as<VariantMap>().value();
    EXPECT_EQ(entry.at("source_type").as<std::uint32_t>(), 1u);
    EXPECT_EQ(entry.at("id").as<std::string>(), "velmora-1");
    // Position and size come from velmora-1's area {1280, 0, 1024, 768}.
    EXPECT_EQ(entry.at("position"), Variant::structure({Variant(std::int32_t{1280}), Variant(std::int32_t{0})}));
    EXPECT_EQ(entry.at("size"), Variant::structure({Variant(std::int32_t{1024}), Variant(std::int32_t{768})}));
    // The shell lists one ScreenCast capture of monitor velmora-1 while the stream runs.
    ASSERT_TRUE(eventually([&] { return service.capturing().size() == 1; }));
    EXPECT_EQ(service.capturing()[0].kind,
              protocol::CapturingKind{protocol::CapturingKind::ScreenCast{{protocol::Captured::Monitor{"velmora-1"}}}});

    // Subscribed before Close, so a Closed signal from the close would be caught.
    Heard closed(service.client, rule(portals::session_interface_name, "Closed"));
    ASSERT_TRUE(service.call(portals::session_interface_name, "Close", {}, "/s/1").ok());
    // Closing the session sends Stop for its cast and clears the shell's capture list.
    EXPECT_TRUE(eventually([&] { return portal.casts.stopped() == std::vector<std::uint64_t>{id}; }));
    EXPECT_TRUE(eventually([&] { return service.capturing().empty(); }));
    EXPECT_FALSE(portal.session_served("/s/1"));
    // The application closed the session itself, so no Closed signal is expected.
    EXPECT_TRUE(closed.messages().empty()) << "closed by the application: no Closed";
}

TEST(ScreenCastPortal, ASessionEndsWithItsLastStreamAndSaysSo) {
    CastPortal portal;
    ASSERT_EQ(portal.create("/s/1"), (Reply{0, {}}));
    // Types 3 with multiple allows one window and one monitor in a single Start.
    ASSERT_EQ(portal.select("/s/1", {{"types", Variant(std::uint32_t{3})}, {"multiple", Variant(true)}}), (Reply{0, {}}));
    const auto [code, results] = portal.started("/s/1", "/r/1", {Pick::Window{"w1"}, Pick::Monitor{"velmora-0"}});
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(results.at("streams").items().size(), 2u);
    const auto ids = portal.casts.started();
    ASSERT_EQ(ids.size(), 2u);

    Heard closed(portal.service.client, rule(portals::session_interface_name, "Closed"));
    // The consumer leaving ends one stream, but the session stays while another stream runs.
    portal.casts.end(ids[0]);
    EXPECT_TRUE(portal.session_served("/s/1")) << "the other stream goes on";
    EXPECT_EQ(portal.service.capturing().size(), 1u);
    portal.casts.end(ids[1]);
    // Ending the last stream closes the session and emits Closed on /s/1.
    ASSERT_TRUE(closed.count_reaches(1));
    EXPECT_EQ(closed.messages()[0].path, "/s/1");
    EXPECT_TRUE(eventually([&] { return portal.service.capturing().empty() && !portal.session_served("/s/1"); }));
    // Streams that ended by themselves are not sent Stop again.
    EXPECT_TRUE(portal.casts.stopped().empty());
}

TEST(ScreenCastPortal, ASecondCreateSessionOnAHandleStopsTheFirstSessionsStreams) {
    CastPortal portal;
    ASSERT_EQ(portal.create("/s/1"), (Reply{0, {}}));
    ASSERT_EQ(portal.select("/s/1", {}), (Reply{0, {}}));
    ASSERT_EQ(std::get<0>(portal.started("/s/1", "/r/1", {Pick::Monitor{"velmora-0"}})), 0u);
    ASSERT_TRUE(eventually([&] { return portal.service.capturing().size() == 1; }));

    // A second CreateSession on the same handle replaces the session and stops every cast the
    // first one started.
    EXPECT_EQ(portal.create("/s/1"), (Reply{0, {}}));
    EXPECT_TRUE(eventually([&] { return portal.casts.stopped() == portal.casts.started(); }));
    EXPECT_TRUE(eventually([&] { return portal.service.capturing().empty(); }));
    EXPECT_TRUE(portal.session_served("/s/1")) << "the new session goes on: Start needs a selection again";
    // The replacing session has no selection, so Start answers 2.
    EXPECT_EQ(reply_of(portal.start("/s/1", "/r/2").get()), (Reply{2, {}}));
}

TEST(ScreenCastPortal, RefusedCanceledAndFailedStartsAnswerWithoutStreams) {
    CastPortal portal;
    auto& service = portal.service;
    ASSERT_EQ(portal.create("/s/1"), (Reply{0, {}}));
    ASSERT_EQ(portal.select("/s/1", {{"types", Variant(std::uint32_t{7})}}), (Reply{0, {}}));

    auto canceled = portal.start("/s/1", "/r/1");
    auto shown = portal.dialog();
    ASSERT_TRUE(shown);
    service.portals->answer(shown->id, Answer::Canceled{});
    // A canceled dialog answers 1 with no results.
    EXPECT_EQ(reply_of(canceled.get()), (Reply{1, {}}));

    // Too many picks for a single source, none at all, or one the dialog never offered.
    for (const auto& picks : std::vector<std::vector<Pick>>{
             {Pick::Monitor{"velmora-0"}, Pick::Window{"w1"}}, {}, {Pick::Window{"w2"}}})
        EXPECT_EQ(portal.started("/s/1", "/r/2", picks), (Reply{2, {}}));
    EXPECT_TRUE(portal.casts.started().empty());

    // One of two streams fails before it is ready: both are stopped, nothing is listed.
    ASSERT_EQ(portal.select("/s/1", {{"types", Variant(std::uint32_t{7})}, {"multiple", Variant(true)}}), (Reply{0, {}}));
    // Casts of velmora-1 end with Failed before becoming ready.
    portal.casts.fail(casting::Source{casting::Source::Monitor{"velmora-1"}});
    EXPECT_EQ(portal.started("/s/1", "/r/3", {Pick::Monitor{"velmora-0"}, Pick::Monitor{"velmora-1"}}), (Reply{2, {}}));
    // A stop is sent for both casts, the failed one included, so stopped matches started.
    EXPECT_TRUE(eventually([&] { return portal.casts.stopped() == portal.casts.started(); }));
    EXPECT_TRUE(service.capturing().empty());
}

TEST(ScreenCastPortal, AKeptGrantSharesAgainWithoutAskingUntilForgotten) {
    CastPortal portal;
    ASSERT_EQ(portal.create("/s/1"), (Reply{0, {}}));
    ASSERT_EQ(portal.select("/s/1", {{"types", Variant(std::uint32_t{3})}, {"persist_mode", Variant(std::uint32_t{1})}}),
              (Reply{0, {}}));
    const auto [code, first] = portal.started("/s/1", "/r/1", {Pick::Window{"w1"}});
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(first.contains("restore_data"));
    // persist_mode 1 is echoed back with restore data holding a 32-character token.
    EXPECT_EQ(first.at("persist_mode").as<std::uint32_t>(), 1u);
    const auto token = screencast::restore_token(first.at("restore_data"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);

    // The window's title changed: the grant still finds the application's window.
    portal.casts.retitle(0, "Notes (edited)");
    // A new session given the kept restore data starts without showing a dialog.
    ASSERT_EQ(portal.create("/s/2"), (Reply{0, {}}));
    ASSERT_EQ(portal.select("/s/2", {{"types", Variant(std::uint32_t{3})}, {"persist_mode", Variant(std::uint32_t{1})},
                                     {"restore_data", first.at("restore_data")}}),
              (Reply{0, {}}));
    const auto [again, second] = reply_of(portal.start("/s/2", "/r/2").get());
    ASSERT_EQ(again, 0u);
    // The same grant is handed back, and it still finds w1 after the retitle.
    EXPECT_EQ(second.at("restore_data"), first.at("restore_data"));
    const auto entry = second.at("streams").items()[0].items()[1].as<VariantMap>().value();
    EXPECT_EQ(entry.at("id").as<std::string>(), "w1");

    // Persist mode 0 with the token forgets it: no token back, and the next Start asks.
    ASSERT_EQ(portal.select("/s/2", {{"types", Variant(std::uint32_t{3})}, {"restore_data", first.at("restore_data")}}),
              (Reply{0, {}}));
    // This Start still succeeds without asking, but returns no restore data.
    const auto [forgot, third] = reply_of(portal.start("/s/2", "/r/3").get());
    ASSERT_EQ(forgot, 0u);
    EXPECT_FALSE(third.contains("restore_data"));
    // The forgotten grant makes the next Start show the dialog.
    auto asking = portal.start("/s/2", "/r/4");
    const auto shown = portal.dialog();
    ASSERT_TRUE(shown) << "the grant is gone: the user is asked";
    portal.service.portals->answer(shown->id, Answer::Canceled{});
    EXPECT_EQ(reply_of(asking.get()), (Reply{1, {}}));
}

TEST(ScreenCastPortal, AnApplicationSharesAMonitorThroughTheFrontEnd) {
    CastPortal portal;
    auto& service = portal.service;
    service.start_frontend();
    // Front-end calls return a request path, and their answer arrives as a Response signal on that
    // path. The subscription is made before any call.
    Heard responses(service.client, rule("org.freedesktop.portal.Request", "Response"));
    const auto answered = [&](Result<dbus::Message, dbus::Error> made) -> std::optional<Reply> {
        if (!made) {
            ADD_FAILURE() << made.error().text();
            return std::nullopt;
        }
        // The answer is read from the Response heard on the request path the call returned.
        auto said = response_at(responses, std::get<0>(*made->read<ObjectPath>()).value);
        if (!said) ADD_FAILURE() << "no Response";
        return said;
    };
    const auto created = answered(service.through(
        "org.freedesktop.portal.ScreenCast", "CreateSession",
        dbus::pack(VariantMap{{"handle_token", Variant("c1")}, {"session_handle_token", Variant("s1")}})));
    ASSERT_TRUE(created);
    ASSERT_EQ(std::get<0>(*created), 0u);
    const auto& said = std::get<1>(*created).at("session_handle");
    // The session handle is accepted as either a string or an object path.
    const ObjectPath session{said.as<std::string>().value_or(said.as<ObjectPath>().value_or(ObjectPath{}).value)};
    const auto selected = answered(service.through(
        "org.freedesktop.portal.ScreenCast", "SelectSources",
        dbus::pack(session, VariantMap{{"handle_token", Variant("s2")}, {"types", Variant(std::uint32_t{1})}})));
    ASSERT_TRUE(selected);
    ASSERT_EQ(std::get<0>(*selected), 0u);

    auto made = service.through("org.freedesktop.portal.ScreenCast", "Start",
                                dbus::pack(session, std::string(""), VariantMap{{"handle_token", Variant("s3")}}));
    const auto shown = portal.dialog();
    // The front end's log is printed when no dialog appears.
    ASSERT_TRUE(shown) << contents(service.home.at("frontend.log"));
    service.portals->answer(shown->id, Answer::ScreenCast{{Pick::Monitor{"velmora-0"}}});
    const auto started = answered(std::move(made));
    ASSERT_TRUE(started);
    ASSERT_EQ(std::get<0>(*started), 0u) << contents(service.home.at("frontend.log"));
    const auto streams = std::get<1>(*started).at("streams").items();
    ASSERT_EQ(streams.size(), 1u);
    const auto properties = streams[0].items()[1].as<VariantMap>().value();
    EXPECT_EQ(properties.at("id").as<std::string>(), "velmora-0");
    // The stream's size is velmora-0's 1280 by 800.
    EXPECT_EQ(properties.at("size"), Variant::structure({Variant(std::int32_t{1280}), Variant(std::int32_t{800})}));

    // Closing through the front end's Session interface stops every cast started.
    ASSERT_TRUE(service.through("org.freedesktop.portal.Session", "Close", {}, session.value).ok());
    EXPECT_TRUE(eventually([&] { return portal.casts.stopped() == portal.casts.started(); }));
}

}  // namespace
}  // namespace velmora::compositor::testing
