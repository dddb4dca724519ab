// The input-capture portal of the running compositor, called directly on a private bus: the
// shell page grants the session, the zones follow the desk the page sizes, and the page's
// pointer pushed through a barrier hands the seat's input to our EIS client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "portals/eis_program.hpp"
#include "portals/portal_desk.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Zones = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::int32_t>>;

// Drives the running compositor's InputCapture portal over D-Bus, with the shell page standing in
// for the user. CreateSession is called on a worker thread because it waits until the page answers
// its dialog. The granted session is then used for GetZones, SetPointerBarriers, Enable, Release
// and ConnectToEIS. The first test resizes the desk from the page and expects a renumbered zone
// set and a ZonesChanged signal. The second starts weston-eventdemo as a window, attaches an EIS
// receiver to the socket ConnectToEIS returns, and moves the page's pointer into a barrier and
// back out. The order matters: the session must be granted before the other calls, and the EIS
// client must bind its devices and finish a round trip before any motion is sent.
constexpr const char* capture = "org.freedesktop.impl.portal.InputCapture";
constexpr const char* app = "org.example.Share";

class CaptureDesk : public PortalDesk {
public:
    // Every InputCapture method goes to the portal's well-known name and object path. The result
    // holds either the reply message or the D-Bus error, so callers check ok() before reading it.
    Result<dbus::Message, dbus::Error> call(const std::string& member, dbus::Body body) {
        return client.call({portals::portal_name, portals::portal_path, capture, member, std::move(body)});
    }
    // Asks the bus daemon whether the portal name has an owner. A failed call counts as false, so
    // tests can poll this until the compositor has claimed the name.
    bool portal_up() {
        const auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", dbus::pack(std::string(portals::portal_name))});
        return answer && std::get<0>(*answer->read<bool>());
    }
    // A session the page granted; its CreateSession results.
    VariantMap granted(const ObjectPath& session) {
        // The call blocks until the dialog is answered, so it must run beside the answer below.
        // The by-reference capture is sound because get() is always reached before this function
        // returns.
        auto creating = std::async(std::launch::async, [&] {
            return call("CreateSession", dbus::pack(ObjectPath{"/org/freedesktop/portal/desktop/request/1_1/c"}, session,
                                                    std::string(app), std::string(""), VariantMap{}));
        });
        EXPECT_TRUE(answer_the_dialog("input_capture", R"({"kind":"input_capture"})")) << compositor.log();
        const auto created = creating.get();
        EXPECT_TRUE(created.ok()) << created.error().text();
        // An empty map makes the caller's comparison fail instead of unwrapping an error reply.
        if (!created) return {};
        // In the portal response convention, status 0 is success, 1 is cancelled and 2 is any
        // other end.
        const auto [status, results] = *created->read<std::uint32_t, VariantMap>();
        EXPECT_EQ(status, 0u);
        return results;
    }
    // Returns the zones as (width, height, x, y) and their zone_set number. The zone_set must be
    // passed back to SetPointerBarriers. map::at throws if the reply lacks either key.
    std::tuple<Zones, std::uint32_t> zones(const ObjectPath& session) {
        const auto got = call("GetZones", dbus::pack(ObjectPath{"/r/z"}, session, std::string(app), VariantMap{}));
        EXPECT_TRUE(got.ok()) << got.error().text();
        if (!got) return {};
        const auto results = std::get<1>(*got->read<std::uint32_t, VariantMap>());
        // A wrongly typed entry becomes an empty list or zone set 0, which fails the caller's
        // comparison.
        return {results.at("zones").as<Zones>().value_or(Zones{}), results.at("zone_set").as<std::uint32_t>().value_or(0)};
    }
};

// The desk starts as one 1280x800 display at the origin, zone set 1. With no capabilities
// requested, the session is granted 3, which is keyboard and pointer.
TEST(InputCaptureProgram, TheGrantedSessionSeesTheZonesFollowTheDesk) {
    CaptureDesk desk;
    ASSERT_TRUE(desk.ready());
    // The compositor claims the portal name some time after it starts, hence the 30 second poll.
    ASSERT_TRUE(eventually([&] { return desk.portal_up(); }, 30s)) << desk.compositor.log();
    const ObjectPath session{"/org/freedesktop/portal/desktop/session/1_1/ic"};
    EXPECT_EQ(desk.granted(session), (VariantMap{{"capabilities", Variant(std::uint32_t{3})}}));
    EXPECT_EQ(desk.zones(session), (std::tuple(Zones{{1280, 800, 0, 0}}, std::uint32_t{1})));
    const auto connected = desk.call("ConnectToEIS", dbus::pack(session, std::string(app), VariantMap{}));
    EXPECT_TRUE(connected.ok()) << connected.error().text();

    // The subscription must exist before the resize, or the signal could arrive unheard.
    Heard changed(desk.client, rule(capture, "ZonesChanged"));
    desk.page->say(R"({"type":"set_desktop_size","size":[1600,900]})");
    ASSERT_TRUE(changed.count_reaches(1)) << desk.compositor.log();
    // The signal carries only the session handle and the new number: 1 becomes 2. The new 1600x900
    // zone has to be fetched with GetZones.
    EXPECT_EQ((*changed.messages()[0].read<ObjectPath, VariantMap>()),
              (std::tuple(session, VariantMap{{"zone_set", Variant(std::uint32_t{2})}})));
    EXPECT_EQ(desk.zones(session), (std::tuple(Zones{{1600, 900, 0, 0}}, std::uint32_t{2})));
}

// Builds one SetPointerBarriers entry: a uint32 id and a structure of four int32 coordinates x1,
// y1, x2, y2. The unit test of barrier() shows that other types are not read.
VariantMap barrier(std::uint32_t id, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    return {{"barrier_id", Variant(id)}, {"position", Variant::structure({Variant(x1), Variant(y1), Variant(x2), Variant(y2)})}};
}

TEST(InputCaptureProgram, APointerPushedThroughABarrierGoesToTheClientUntilReleased) {
    CaptureDesk desk;
    ASSERT_TRUE(desk.ready());
    ASSERT_TRUE(eventually([&] { return desk.portal_up(); }, 30s)) << desk.compositor.log();
    // stdbuf -oL makes the demo flush each logged line, so output_shows sees motion lines as soon
    // as they are printed. The page reports the demo's window as app-1.
    const auto demo = std::make_unique<RealClient>(
        std::vector<std::string>{"stdbuf", "-oL", "weston-eventdemo", "--log-motion"}, desk.compositor.client_environment(),
        desk.folder.at("eventdemo"));
    ASSERT_TRUE(line_of(*desk.page, "app_appeared", [](const std::string& l) { return has(l, R"("app_id":"app-1")"); }))
        << desk.compositor.log();
    // The window covers x 0..499 and y 0..399. Every later motion point, (0,400) aside, falls
    // inside it.
    desk.page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[0,0],"size":[500,400]})");
    desk.page->say(R"({"type":"focus_app","app_id":"app-1"})");

    const ObjectPath session{"/org/freedesktop/portal/desktop/session/1_1/ic"};
    EXPECT_EQ(desk.granted(session), (VariantMap{{"capabilities", Variant(std::uint32_t{3})}}));
    EXPECT_EQ(desk.zones(session), (std::tuple(Zones{{1280, 800, 0, 0}}, std::uint32_t{1})));
    // Barrier 1 runs down the left edge, x 0 and y 0..799, of the 1280x800 display. Barrier 2 at x
    // 100 lies inside the display, so only it is reported as failed. Zone set 1 is the current
    // one.
    const auto placed = desk.call("SetPointerBarriers",
                                  dbus::pack(ObjectPath{"/r/b"}, session, std::string(app), VariantMap{},
                                             std::vector<VariantMap>{barrier(1, 0, 0, 0, 799), barrier(2, 100, 0, 100, 799)},
                                             std::uint32_t{1}));
    ASSERT_TRUE(placed.ok()) << placed.error().text();
    const auto [status, results] = *placed->read<std::uint32_t, VariantMap>();
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(results.contains("failed_barriers"));
    EXPECT_EQ(results.at("failed_barriers").as<std::vector<std::uint32_t>>(), std::vector<std::uint32_t>{2});

    const auto connected = desk.call("ConnectToEIS", dbus::pack(session, std::string(app), VariantMap{}));
    ASSERT_TRUE(connected.ok()) << connected.error().text();
    // The file descriptor from ConnectToEIS is the receiving libei socket. EisProgram logs what it
    // sees to eis.log in the test folder.
    EisProgram eis(EisProgram::Role::receiver, std::get<0>(*connected->read<dbus::UnixFd>()), desk.folder.at("eis.log"));
    // Binding is only typed after the seat is announced complete.
    eis.lines("ei_seat.done");
    eis.type("bind pointer scroll button keyboard");
    // Two devices must be resumed before capture can start emulating on them.
    EXPECT_EQ(eis.lines("ei_device.resumed", 2).size(), 2u) << eis.output();
    ASSERT_TRUE(desk.call("Enable", dbus::pack(session, std::string(app), VariantMap{})).ok());
    // Enable is answered before the compositor's loop arms the capture, and the page's motion
    // reaches that loop by another way: an EIS round trip passes the loop after the arming.
    ASSERT_TRUE(eis.round_trip()) << eis.output();

    // Subscribed before the motion that triggers activation.
    Heard activated(desk.client, rule(capture, "Activated"));
    const auto motion = [&](int x, int y) {
        desk.page->say(R"({"type":"pointer_motion","app_id":"app-1","x":)" + std::to_string(x) + R"(,"y":)" +
                       std::to_string(y) + R"(,"moved":true})");
    };
    // Moving to column 0 pushes the pointer into barrier 1 on the left edge.
    motion(0, 400);
    ASSERT_TRUE(activated.count_reaches(1)) << desk.compositor.log();
    // First activation, so activation_id is 1. The cursor position is sent as a pair of doubles at
    // the point where the barrier was met.
    EXPECT_EQ((*activated.messages()[0].read<ObjectPath, VariantMap>()),
              (std::tuple(session, VariantMap{{"activation_id", Variant(std::uint32_t{1})},
                                              {"cursor_position", Variant::structure({Variant(0.0), Variant(400.0)})},
                                              {"barrier_id", Variant(std::uint32_t{1})}})));
    // Each of the two devices starts emulating, and each line's last argument is 1, the same
    // number as activation_id.
    EXPECT_THAT(eis.lines("ei_device.start_emulating", 2), ::testing::Each(::testing::EndsWith(", 1)"))) << eis.output();

    // While captured the pointer moves the client's device, never the window under it.
    motion(10, 390);
    // From (0,400) to (10,390) is a relative move of (10,-10). The client's device sees exactly
    // that one event.
    EXPECT_THAT(eis.lines("ei_pointer.motion_relative"), ElementsAre("ei_pointer.motion_relative(10, -10)")) << eis.output();
    ASSERT_TRUE(desk.call("Release", dbus::pack(session, std::string(app), VariantMap{})).ok());
    // Release stops emulation on both devices.
    EXPECT_EQ(eis.lines("ei_device.stop_emulating", 2).size(), 2u) << eis.output();
    // Given back, the pointer enters the window and moves in it: one motion, none from before.
    motion(20, 380);
    motion(30, 370);
    EXPECT_TRUE(demo->output_shows("motion time:", 20s)) << demo->output() << desk.compositor.log();
    const std::string shown = demo->output();
    // find and rfind agree only when the text occurs once, and the wait above ensures it occurs at
    // least once. So exactly one motion reached the window.
    EXPECT_EQ(shown.find("motion time:"), shown.rfind("motion time:")) << shown;
}

}  // namespace
}  // namespace velmora::compositor::testing
