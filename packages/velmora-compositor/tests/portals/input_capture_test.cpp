// The InputCapture portal called directly on a private bus: sessions granted by the shell,
// the zones and their numbering, barriers on the outer edges, and the orders its EIS side
// queues for the event loop, read here off the order channel.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "portals/order_tap.hpp"
#include "portals/portal_bus.hpp"
#include "velmora/compositor/portals/input_capture.hpp"

namespace velmora::compositor::testing {
namespace {

using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Answer = protocol::PortalAnswer;
using Reply = std::tuple<std::uint32_t, VariantMap>;
using portals::Zone;
using portals::input_capture::Requested;

// Tests the InputCapture portal in-process through PortalService, with OrderTap in place of the
// event loop. Every order the portal's EIS side queues can then be read back as a line of text.
// CapturePortal bundles the service, fed one 1280x800 display, with the slot the EIS handle is
// filled into. Leaving that slot empty models a desktop that takes no input yet. CreateSession
// runs on another thread because it waits for the shell's dialog, which the test answers through
// portals->answer. The pure helpers zones_of, on_an_edge and barrier are checked against tables,
// and the last test calls input_capture::open directly.
constexpr const char* input_capture_capture = "org.freedesktop.impl.portal.InputCapture";
constexpr const char* input_capture_app = "org.example.Share";
constexpr const char* invalid = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* failed = "org.freedesktop.DBus.Error.Failed";

// Four int32 in one structure. The barrier reader rejects unsigned coordinates, three entries or
// an array.
Variant position(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    return Variant::structure({Variant(x1), Variant(y1), Variant(x2), Variant(y2)});
}

VariantMap input_capture_barrier(std::uint32_t id, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    return {{"barrier_id", Variant(id)}, {"position", position(x1, y1, x2, y2)}};
}

struct CapturePortal {
    // with_slot(slot) reads slot, which works because members are built in declaration order and
    // slot is declared before service.
    explicit CapturePortal(bool takes_input = true) : service(with_slot(slot)) {
        if (takes_input) attach();
        // Gives the session one zone, 1280x800 at the origin, numbered zone set 1.
        service.portals->displays({{0, 0, 1280, 800}});
    }
    // The portal gets a copy of the tap's Eis, so its orders arrive on the tap's channel. The
    // ASSERT inside this void helper only leaves attach, not the calling test.
    void attach() { ASSERT_TRUE(slot->fill(std::make_shared<eis::Eis>(*tap.eis))); }

    Result<dbus::Message, dbus::Error> call(const std::string& member, dbus::Body body) {
        return service.call(input_capture_capture, member, std::move(body));
    }
    // Each call gets a fresh request path from the requests counter, so concurrent or repeated
    // creations never share a request object.
    std::future<Result<dbus::Message, dbus::Error>> creating(const std::string& handle, VariantMap options = {}) {
        return calling(service, input_capture_capture, "CreateSession",
                       dbus::pack(ObjectPath{"/r/create/" + std::to_string(++requests)}, ObjectPath{handle},
                                  std::string(input_capture_app), std::string("x11:1"), options));
    }
    // The one open dialog's record, once it is shown.
    protocol::PortalRequest dialog() {
        // Waits up to 20 s for exactly one open dialog. If none shows, a default record is
        // returned so the caller's checks fail instead of indexing an empty list.
        EXPECT_TRUE(eventually([&] { return service.shown().size() == 1; }, std::chrono::seconds(20)));
        const auto shown = service.shown();
        return shown.empty() ? protocol::PortalRequest{} : shown[0];
    }
    static Reply reply(std::future<Result<dbus::Message, dbus::Error>>& call) { return reply(call.get()); }
    static Reply reply(const Result<dbus::Message, dbus::Error>& answered) {
        EXPECT_TRUE(answered.ok()) << answered.error().text();
        // 99 is no status any test expects, so a failed call cannot match a real reply.
        if (!answered) return {99, {}};
        return *answered->read<std::uint32_t, VariantMap>();
    }
    // A session the shell granted, its dialog gone again.
    Reply create(const std::string& handle, VariantMap options = {}) {
        auto made = creating(handle, std::move(options));
        service.portals->answer(dialog().id, Answer::InputCapture{});
        const Reply replied = reply(made);
        // Waiting for the dialog to close keeps the next dialog() call from seeing a stale one.
        EXPECT_TRUE(eventually([&] { return service.shown().empty(); }));
        return replied;
    }
    Result<dbus::Message, dbus::Error> on_session(const std::string& member, const std::string& handle) {
        return call(member, dbus::pack(ObjectPath{handle}, std::string(input_capture_app), VariantMap{}));
    }
    Reply zones(const std::string& handle) {
        return reply(call("GetZones", dbus::pack(ObjectPath{"/r/z"}, ObjectPath{handle}, std::string(input_capture_app), VariantMap{})));
    }
    Result<dbus::Message, dbus::Error> place(const std::string& handle, std::vector<VariantMap> barriers,
                                             std::uint32_t zone_set) {
        return call("SetPointerBarriers", dbus::pack(ObjectPath{"/r/b"}, ObjectPath{handle}, std::string(input_capture_app), VariantMap{},
                                                     std::move(barriers), zone_set));
    }
    Result<dbus::Message, dbus::Error> close(const std::string& handle) {
        // Close goes to the session interface at the session's own path, not to the portal object.
        return service.call(portals::session_interface_name, "Close", {}, handle);
    }

    // Members are destroyed in reverse order, so the service goes before the tap, and the tap's
    // loop thread outlives every order the service sends.
    OrderTap tap;
    std::shared_ptr<OnceSlot<eis::Eis>> slot = std::make_shared<OnceSlot<eis::Eis>>();
    PortalService service;
    int requests = 0;
};

Variant zone_list(std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::int32_t>> zones) {
    return Variant::of(zones);
}

std::vector<std::uint32_t> failed_ids(const Reply& replied) {
    const auto& results = std::get<1>(replied);
    const auto found = results.find("failed_barriers");
    // A missing key yields {99}, so an absent list cannot pass for an empty one.
    return found == results.end() ? std::vector<std::uint32_t>{99} : found->second.as<std::vector<std::uint32_t>>().value();
}

TEST(InputCapture, ShowsItsCapabilitiesVersionAndComments) {
    CapturePortal portal(false);
    // The two properties are 3 for the capabilities and 1 for the version, and Set must refuse to
    // change them.
    EXPECT_EQ(portal.service.properties(input_capture_capture),
              (VariantMap{{"SupportedCapabilities", Variant(std::uint32_t{3})}, {"Version", Variant(std::uint32_t{1})}}));
    EXPECT_FALSE(portal.service
                     .call("org.freedesktop.DBus.Properties", "Set",
                           dbus::pack(std::string(input_capture_capture), std::string("Version"), Variant::boxed(Variant(std::uint32_t{2}))))
                     .ok());
    const std::string text = portal.service.introspected(input_capture_capture);
    ASSERT_FALSE(text.empty());
    // The introspection XML carries each method's doc comment, line breaks included.
    for (const char* comment :
         {" Ask the user, and open the session with what can be captured of what\n it asked for.\n",
          " The displays, as `(width, height, x, y)`.\n",
          " Place barriers on the outer edges of `zone_set`. Those that are not\n on one, or all of them for a stale "
          "`zone_set`, fail.\n",
          " Give the input back. The pointer stays where it is: the compositor\n cannot move the engine's cursor.\n",
          " A receiving libei socket for the captured input.\n"})
        EXPECT_NE(text.find(comment), std::string::npos) << comment;
    // Methods are listed in a fixed order: CreateSession before GetZones, Release before
    // ConnectToEIS.
    EXPECT_LT(text.find("\"CreateSession\""), text.find("\"GetZones\""));
    EXPECT_LT(text.find("\"Release\""), text.find("\"ConnectToEIS\""));
}

TEST(InputCapture, CreateSessionAsksForTheRequestedDevicesAndGrantsExactlyThem) {
    CapturePortal portal;
    struct Case {
        const char* handle;
        VariantMap options;
        protocol::Devices offered;
        std::uint32_t granted;
    };
    // Capability bits are 1 keyboard, 2 pointer and 4 touchscreen. The dialog offers the same
    // flags in that order. Nothing requested offers and grants 3. Requesting 7 drops touchscreen
    // and grants 3. Requesting 4 alone offers nothing and grants 0. Requesting 2 grants the
    // pointer only.
    const std::vector<Case> cases = {
        {"/s/none", {}, {true, true, false}, 3},
        {"/s/seven", {{"capabilities", Variant(std::uint32_t{7})}}, {true, true, false}, 3},
        {"/s/touch", {{"capabilities", Variant(std::uint32_t{4})}}, {false, false, false}, 0},
        {"/s/pointer", {{"capabilities", Variant(std::uint32_t{2})}}, {false, true, false}, 2},
        // Not a u: as if not given.
        {"/s/signed", {{"capabilities", Variant(std::int32_t{1})}}, {true, true, false}, 3},
    };
    for (const Case& c : cases) {
        auto made = portal.creating(c.handle, c.options);
        const auto shown = portal.dialog();
        EXPECT_EQ(shown.app_id, input_capture_app);
        EXPECT_EQ(body_of<protocol::PortalKind::InputCapture>(shown), protocol::InputCaptureDialog{c.offered}) << c.handle;
        portal.service.portals->answer(shown.id, Answer::InputCapture{});
        EXPECT_EQ(CapturePortal::reply(made), (Reply{0, {{"capabilities", Variant(c.granted)}}})) << c.handle;
        ASSERT_TRUE(eventually([&] { return portal.service.shown().empty(); }));
    }
    // Each case opened a session under its own handle, so five are listed. Index 3 is /s/pointer.
    const auto listed = portal.service.capturing();
    ASSERT_EQ(listed.size(), cases.size());
    EXPECT_EQ(listed[3].app_id, input_capture_app);
    EXPECT_EQ(listed[3].kind, protocol::CapturingKind(protocol::CapturingKind::InputCapture{{false, true, false}}));
}

// A cancelled dialog replies 1 and a refused one replies 2. Both use /s/1, and neither leaves a
// session there.
TEST(InputCapture, ARefusedOrCancelledSessionLeavesNothingBehind) {
    CapturePortal portal;
    auto cancelled = portal.creating("/s/1");
    portal.service.portals->answer(portal.dialog().id, Answer::Canceled{});
    EXPECT_EQ(CapturePortal::reply(cancelled), (Reply{1, {}}));
    ASSERT_TRUE(eventually([&] { return portal.service.shown().empty(); }));
    auto refused = portal.creating("/s/1");
    portal.service.portals->answer(portal.dialog().id, Answer::Refused{});
    EXPECT_EQ(CapturePortal::reply(refused), (Reply{2, {}}));
    EXPECT_TRUE(portal.service.capturing().empty());
    expect_error(portal.call("GetZones", dbus::pack(ObjectPath{"/r"}, ObjectPath{"/s/1"}, std::string(input_capture_app), VariantMap{})),
                 invalid, "no session /s/1");
}

// The first displays call repeats the current layout and changes nothing. The next two each
// renumber the set, 1 to 2 to 3, so exactly two signals are expected. Zones come back in the order
// the displays were given, as (width, height, x, y).
TEST(InputCapture, ZonesFollowTheDisplaysAndTheirNumberChangesOnlyWithThem) {
    CapturePortal portal;
    portal.create("/s/1");
    EXPECT_EQ(portal.zones("/s/1"), (Reply{0, {{"zones", zone_list({{1280, 800, 0, 0}})}, {"zone_set", Variant(std::uint32_t{1})}}}));

    Heard changed(portal.service.client, rule(input_capture_capture, "ZonesChanged"));
    portal.service.portals->displays({{0, 0, 1280, 800}});
    // The same displays in another order are a change.
    portal.service.portals->displays({{0, 0, 1600, 900}, {1600, -100, 1024, 768}});
    portal.service.portals->displays({{1600, -100, 1024, 768}, {0, 0, 1600, 900}});
    ASSERT_TRUE(changed.count_reaches(2));
    EXPECT_EQ(portal.zones("/s/1"), (Reply{0,
                                           {{"zones", zone_list({{1024, 768, 1600, -100}, {1600, 900, 0, 0}})},
                                            {"zone_set", Variant(std::uint32_t{3})}}}));
    const auto signals = changed.messages();
    ASSERT_EQ(signals.size(), 2u);
    // ZonesChanged is emitted on the portal object and names the session in its first argument.
    EXPECT_EQ(signals[0].path, portals::portal_path);
    EXPECT_EQ((*signals[0].read<ObjectPath, VariantMap>()),
              (std::tuple(ObjectPath{"/s/1"}, VariantMap{{"zone_set", Variant(std::uint32_t{2})}})));
    EXPECT_EQ(std::get<1>(*signals[1].read<ObjectPath, VariantMap>()), (VariantMap{{"zone_set", Variant(std::uint32_t{3})}}));
    expect_error(portal.call("GetZones", dbus::pack(ObjectPath{"/r"}, ObjectPath{"/s/2"}, std::string(input_capture_app), VariantMap{})),
                 invalid, "no session /s/2");
}

// Negative sizes lose their sign, so -1280 by -720 becomes 1280 by 720. A negative position such
// as y -5 is kept.
TEST(InputCapture, ZonesOfTheScreensTakeTheirSizeWithoutSign) {
    Advertised left, right;
    left.size = {1920, 1080};
    right.position = {1920, -5};
    right.size = {-1280, -720};
    EXPECT_EQ(portals::zones_of({left, right}), (std::vector<Zone>{{0, 0, 1920, 1080}, {1920, -5, 1280, 720}}));
}

// A placed Barrier reads as id, line, from, to, edge, with from no greater than to, so reversed
// endpoints are put in order. Edges use the last pixel: column 1919 and row 1079 for a 1920x1080
// zone. The shared column between two zones is not outer. In the uneven layout the left zone's
// right column is outer only below row 719, where the 720-row zone ends. With no zones, nothing is
// placed.
TEST(InputCapture, BarriersOnlyLieAlongOuterEdges) {
    const std::vector<Zone> one{{0, 0, 1920, 1080}};
    const std::vector<Zone> pair{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const std::vector<Zone> uneven{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
    using E = eis::Edge;
    struct Case {
        const std::vector<Zone>* zones;
        Requested requested;
        std::optional<eis::Barrier> placed;
    };
    const std::vector<Case> cases = {
        {&one, {1, 0, 0, 0, 1079}, eis::Barrier{1, 0, 0, 1079, E::Left}},
        {&one, {1, 0, 1079, 0, 0}, eis::Barrier{1, 0, 0, 1079, E::Left}},
        {&one, {2, 1919, 100, 1919, 200}, eis::Barrier{2, 1919, 100, 200, E::Right}},
        {&one, {3, 0, 0, 1919, 0}, eis::Barrier{3, 0, 0, 1919, E::Top}},
        {&one, {4, 0, 1079, 1919, 1079}, eis::Barrier{4, 1079, 0, 1919, E::Bottom}},
        {&one, {5, 0, 0, 0, 1080}, std::nullopt},     // a row past the display
        {&one, {5, 1920, 0, 1920, 1079}, std::nullopt},  // the column just outside
        {&one, {5, 5, 5, 5, 5}, std::nullopt},
        {&one, {5, 0, 0, 10, 10}, std::nullopt},
        {&one, {5, 100, 0, 100, 1079}, std::nullopt},  // inside
        {&pair, {6, 1919, 0, 1919, 1079}, std::nullopt},  // the shared edge
        {&pair, {6, 1920, 0, 1920, 1079}, std::nullopt},
        {&pair, {7, 3839, 0, 3839, 1079}, eis::Barrier{7, 3839, 0, 1079, E::Right}},
        {&pair, {6, 0, 0, 3839, 0}, std::nullopt},  // a top barrier within one display only
        {&uneven, {8, 1919, 720, 1919, 1079}, eis::Barrier{8, 1919, 720, 1079, E::Right}},
        {&uneven, {6, 1919, 700, 1919, 1079}, std::nullopt},  // rows 700 to 719 touch the second
        {&uneven, {9, 1920, 0, 3199, 0}, eis::Barrier{9, 0, 1920, 3199, E::Top}},
        {nullptr, {6, 0, 0, 0, 10}, std::nullopt},
    };
    const std::vector<Zone> none;
    for (const Case& c : cases)
        EXPECT_EQ(portals::input_capture::on_an_edge(c.zones ? *c.zones : none, c.requested), c.placed)
            << c.requested.x1 << "," << c.requested.y1 << " " << c.requested.x2 << "," << c.requested.y2;
}

// An id must be uint32 and a position a structure of at least four int32. A fifth entry and
// unknown keys are ignored, as in 4,(1,2,3,-4) below.
TEST(InputCapture, ABarrierIsReadOnlyFromAnIdAndFourSignedCoordinates) {
    using portals::input_capture::barrier;
    const auto read = barrier({{"barrier_id", Variant(std::uint32_t{4})},
                               {"position", Variant::structure({Variant(std::int32_t{1}), Variant(std::int32_t{2}),
                                                                Variant(std::int32_t{3}), Variant(std::int32_t{-4}),
                                                                Variant("more")})},
                               {"other", Variant(true)}});
    ASSERT_TRUE(read);
    EXPECT_EQ(std::tuple(read->id, read->x1, read->y1, read->x2, read->y2), std::tuple(4u, 1, 2, 3, -4));
    const std::vector<VariantMap> malformed = {
        {{"barrier_id", Variant(std::int32_t{4})}, {"position", position(0, 0, 0, 9)}},
        {{"position", position(0, 0, 0, 9)}},
        {{"barrier_id", Variant(std::uint32_t{4})}},
        {{"barrier_id", Variant(std::uint32_t{4})},
         {"position", Variant::structure({Variant(std::uint32_t{0}), Variant(std::uint32_t{0}), Variant(std::uint32_t{0}),
                                          Variant(std::uint32_t{9})})}},
        {{"barrier_id", Variant(std::uint32_t{4})},
         {"position", Variant::structure({Variant(std::int32_t{0}), Variant(std::int32_t{0}), Variant(std::int32_t{9})})}},
        {{"barrier_id", Variant(std::uint32_t{4})}, {"position", Variant::of(std::vector<std::int32_t>{0, 0, 0, 9})}},
    };
    for (const VariantMap& entry : malformed) EXPECT_FALSE(barrier(entry)) << entry.size();
}

// The entry with an int32 id cannot be read, so it is left out without being listed. Barrier 2 at
// x 100 is inside and fails. Zone set 0 is stale, so both 1 and 4 fail. An empty list fails
// nothing. With no EIS connection, no orders are queued.
TEST(InputCapture, SetPointerBarriersFailsThoseOffAnOuterEdgeAndAllOfAStaleZoneSet) {
    CapturePortal portal;
    portal.create("/s/1");
    portal.service.portals->displays({{0, 0, 1280, 800}});  // unchanged: still zone set 1
    const VariantMap dropped{{"barrier_id", Variant(std::int32_t{3})}, {"position", position(0, 0, 0, 799)}};
    EXPECT_EQ(failed_ids(CapturePortal::reply(portal.place("/s/1", {input_capture_barrier(1, 0, 0, 0, 799), dropped, input_capture_barrier(2, 100, 0, 100, 799)}, 1))),
              std::vector<std::uint32_t>{2});
    EXPECT_EQ(failed_ids(CapturePortal::reply(portal.place("/s/1", {input_capture_barrier(1, 0, 0, 0, 799), input_capture_barrier(4, 0, 0, 1279, 0)}, 0))),
              (std::vector<std::uint32_t>{1, 4}));
    EXPECT_TRUE(failed_ids(CapturePortal::reply(portal.place("/s/1", {}, 1))).empty());
    expect_error(portal.place("/s/2", {input_capture_barrier(1, 0, 0, 0, 799)}, 1), invalid, "no session /s/2");
    EXPECT_TRUE(portal.tap.settled().empty());
}

// Capabilities 2 open the client with the pointer only. Enable and Release before a connection
// queue nothing, but the enabled state and the left barrier are replayed when the connection
// opens.
TEST(InputCapture, TheEisSideSendsItsOrdersAndAConnectionStartsWithTheSessionsState) {
    CapturePortal portal;
    for (const char* member : {"Enable", "Disable", "Release", "ConnectToEIS"})
        expect_error(portal.on_session(member, "/s/none"), invalid, "no session /s/none");
    portal.create("/s/1", {{"capabilities", Variant(std::uint32_t{2})}});
    ASSERT_TRUE(portal.on_session("Enable", "/s/1").ok());
    ASSERT_TRUE(portal.on_session("Release", "/s/1").ok());
    ASSERT_TRUE(portal.place("/s/1", {input_capture_barrier(1, 0, 0, 0, 799)}, 1).ok());
    EXPECT_TRUE(portal.tap.settled().empty());  // nothing to tell before a connection

    const auto connected = portal.on_session("ConnectToEIS", "/s/1");
    ASSERT_TRUE(connected.ok()) << connected.error().text();
    const auto socket = std::get<0>(*connected->read<dbus::UnixFd>());
    int type = 0;
    socklen_t size = sizeof type;
    // The returned descriptor must be a stream socket.
    ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_TYPE, &type, &size), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    EXPECT_EQ(portal.tap.settled(), (std::vector<std::string>{"open 0 pointer nonblocking capture", "0 barriers 1:0:0:799:left", "0 enable"}));

    // Barrier 3 at x 5 is inside the display, so only barrier 2 on the right edge is sent.
    ASSERT_TRUE(portal.place("/s/1", {input_capture_barrier(2, 1279, 0, 1279, 799), input_capture_barrier(3, 5, 0, 5, 799)}, 1).ok());
    ASSERT_TRUE(portal.on_session("Disable", "/s/1").ok());
    ASSERT_TRUE(portal.on_session("Release", "/s/1").ok());
    EXPECT_EQ(portal.tap.settled(), (std::vector<std::string>{"0 barriers 2:1279:0:799:right", "0 disable", "0 release"}));

    // A second connection takes over; the first client ends after the new one has its state.
    ASSERT_TRUE(portal.on_session("ConnectToEIS", "/s/1").ok());
    EXPECT_EQ(portal.tap.settled(),
              (std::vector<std::string>{"open 1 pointer nonblocking capture", "1 barriers 2:1279:0:799:right", "1 disable", "end 0"}));
    // A zones change drops every barrier, in the client too.
    portal.service.portals->displays({{0, 0, 1600, 900}});
    // The zones change is answered before its order is queued, so collect waits for it. An empty
    // barrier list clears the client's barriers.
    EXPECT_EQ(portal.tap.collect(1), std::vector<std::string>{"1 barriers"});

    // The application's Close ends the client and the listing, and says nothing.
    Heard closed(portal.service.client, rule(portals::session_interface_name, "Closed"));
    ASSERT_TRUE(portal.close("/s/1").ok());
    EXPECT_EQ(portal.tap.settled(), std::vector<std::string>{"end 1"});
    EXPECT_TRUE(portal.service.capturing().empty());
    expect_error(portal.on_session("Enable", "/s/1"), invalid, "no session /s/1");
    EXPECT_TRUE(closed.messages().empty());
}

// The missing-input check comes before the session lookup, so even an unknown handle gets Failed
// rather than InvalidArgs. Once attached, the default grant of 3 opens the pointer and keyboard,
// with no barriers and capture disabled.
TEST(InputCapture, ConnectToEisWaitsForTheDesktopToTakeInput) {
    CapturePortal portal(false);
    portal.create("/s/1");
    expect_error(portal.on_session("ConnectToEIS", "/s/1"), failed, "the desktop takes no input yet");
    expect_error(portal.on_session("ConnectToEIS", "/s/none"), failed, "the desktop takes no input yet");
    portal.attach();
    ASSERT_TRUE(portal.on_session("ConnectToEIS", "/s/1").ok());
    EXPECT_EQ(portal.tap.settled(), (std::vector<std::string>{"open 0 pointer keyboard nonblocking capture", "0 barriers", "0 disable"}));
}

TEST(InputCapture, AnActivationOnTheLoopBecomesTheActivatedSignal) {
    CapturePortal portal;
    portal.create("/s/1");
    ASSERT_TRUE(portal.on_session("ConnectToEIS", "/s/1").ok());
    // Draining the orders makes sure the Open has reached the tap, so capture_of finds its
    // callback.
    portal.tap.settled();
    const auto activate = portal.tap.capture_of(0);
    ASSERT_TRUE(activate);
    Heard activated(portal.service.client, rule(input_capture_capture, "Activated"));
    // Calling the callback as the loop would turns the activation into an Activated signal on the
    // portal object.
    activate({.x = 0.0, .y = 400.0, .activation_id = 1, .barrier_id = 1});
    ASSERT_TRUE(activated.count_reaches(1));
    const auto message = activated.messages()[0];
    EXPECT_EQ(message.path, portals::portal_path);
    EXPECT_EQ((*message.read<ObjectPath, VariantMap>()),
              (std::tuple(ObjectPath{"/s/1"}, VariantMap{{"activation_id", Variant(std::uint32_t{1})},
                                                         {"cursor_position", Variant::structure({Variant(0.0), Variant(400.0)})},
                                                         {"barrier_id", Variant(std::uint32_t{1})}})));
}

// A second CreateSession under the same handle replaces the first session, which ends its EIS
// client (end 0) and keeps one listing. A stop from the shell, unlike the application's Close,
// emits Closed at the session path.
TEST(InputCapture, SessionsEndWithTheShellsStopOrANewSessionUnderTheirHandle) {
    CapturePortal portal;
    portal.create("/s/1");
    ASSERT_TRUE(portal.on_session("ConnectToEIS", "/s/1").ok());
    portal.create("/s/1");
    ASSERT_EQ(portal.service.capturing().size(), 1u);
    EXPECT_EQ(portal.tap.settled(), (std::vector<std::string>{"open 0 pointer keyboard nonblocking capture", "0 barriers", "0 disable", "end 0"}));

    Heard closed(portal.service.client, rule(portals::session_interface_name, "Closed"));
    ASSERT_TRUE(portal.service.portals->stop(portal.service.capturing()[0].id));
    ASSERT_TRUE(closed.count_reaches(1));
    EXPECT_EQ(closed.messages()[0].path, "/s/1");
    expect_error(portal.call("GetZones", dbus::pack(ObjectPath{"/r"}, ObjectPath{"/s/1"}, std::string(input_capture_app), VariantMap{})),
                 invalid, "no session /s/1");
    EXPECT_TRUE(portal.service.capturing().empty());
}

// Calls open with a last callback whose result decides whether the session's object can be served.
// Its error is passed back unchanged, and nothing is left in inputs or in the listing.
TEST(InputCapture, ASessionWhoseObjectCannotBeServedIsNotKept) {
    auto queue = portals::Queue::create();
    auto listed = std::make_shared<std::vector<protocol::Capturing>>();
    queue->listen({[listed](std::vector<protocol::PortalRequest>, std::vector<protocol::Capturing> running) { *listed = running; },
                   [] { return true; }, [](const std::string&) { return std::optional<std::string>(); }});
    const portals::InputCapture portal{.queue = queue,
                                       .inputs = std::make_shared<portals::Inputs>(),
                                       .zones = std::make_shared<Guarded<portals::Zones>>()};
    const auto refused = portals::input_capture::open(portal, "/s/1", input_capture_app, 3, [](std::function<void()>) {
        return Result<bool, dbus::Error>(fail(dbus::Error::failed("no object here")));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no object here");
    EXPECT_TRUE(portal.inputs->sessions.empty());
    EXPECT_TRUE(listed->empty());

    ASSERT_TRUE(portals::input_capture::open(portal, "/s/1", input_capture_app, 3, [](std::function<void()>) { return Result<bool, dbus::Error>(true); }));
    EXPECT_EQ(listed->size(), 1u);
    EXPECT_EQ(portal.inputs->sessions.size(), 1u);
}

}  // namespace
}  // namespace velmora::compositor::testing
