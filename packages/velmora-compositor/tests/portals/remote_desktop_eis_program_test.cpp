// A remote-desktop tool driving a real client through an EIS socket: the session is allowed
// through the front end, the socket comes from the compositor's portal (the front end of this
// system does not pass it on), and our test client speaks EIS on it.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "portals/eis_program.hpp"
#include "portals/remote_desk.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using dbus::ObjectPath;
using dbus::VariantMap;

// The desk as one 1280 x 800 display, eventdemo's box at its top-left corner.
std::unique_ptr<RealClient> eventdemo_at_the_corner(RemoteDesk& desk) {
    auto demo = desk.focused_eventdemo();
    desk.page->say(R"({"type":"set_desktop_size","size":[1280,800]})");
    desk.page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[0,0],"size":[500,400]})");
    return demo;
}

dbus::UnixFd connect_to_eis(RemoteDesk& desk, const ObjectPath& session) {
    const auto connected = desk.client.call({"org.freedesktop.impl.portal.desktop.velmora", "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.impl.portal.RemoteDesktop", "ConnectToEIS",
                                             dbus::pack(session, std::string(""), VariantMap{})});
    EXPECT_TRUE(connected.ok()) << connected.error().text() << desk.compositor.log();
    if (!connected) return dbus::UnixFd::adopt(-1);
    return std::get<0>(*connected->read<dbus::UnixFd>());
}

bool shows(const RealClient& demo, const std::string& pattern) {
    const std::regex wanted(pattern);
    return demo.output_shows([&](const std::string& all) { return std::regex_search(all, wanted); }, 20s);
}

std::vector<std::string> quoted_names(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const auto open = line.rfind("(\"") != std::string::npos ? line.rfind("(\"") + 2 : line.rfind(", \"") + 3;
        out.push_back(line.substr(open, line.find('"', open) - open));
    }
    return out;
}

TEST(RemoteDesktopEisProgram, AClientOfTheGrantedDevicesDrivesTheWindowUntilTheSessionCloses) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const auto demo = eventdemo_at_the_corner(desk);
    ASSERT_TRUE(demo->started());
    const ObjectPath session = allowed_session(desk);
    ASSERT_FALSE(session.value.empty());

    // A first client: it sees the seat, binds, moves and presses, then dies holding the key.
    {
        EisProgram eis(EisProgram::Role::sender, connect_to_eis(desk, session), desk.home.at("eis-1.log"));
        ASSERT_TRUE(eis.started());
        EXPECT_THAT(eis.lines("ei_seat.name"), ElementsAre("ei_seat.name(\"velmora\")")) << eis.output();
        EXPECT_THAT(quoted_names(eis.lines("ei_seat.capability", 5)),
                    ElementsAre("ei_pointer", "ei_scroll", "ei_button", "ei_pointer_absolute", "ei_keyboard"));
        eis.lines("ei_seat.done");
        eis.type("bind pointer pointer_absolute scroll button keyboard");
        EXPECT_THAT(quoted_names(eis.lines("ei_device.name", 3)), ElementsAre("keyboard", "pointer", "absolute pointer"))
            << eis.output();
        EXPECT_THAT(eis.lines("ei_device.region"), ElementsAre("ei_device.region(0, 0, 1280, 800, 1)"));
        eis.lines("ei_device.resumed", 3);
        eis.type("start_emulating 1");
        // The first motion over the window enters it; the next one moves in it.
        eis.type("absolute 100 120");
        eis.type("frame");
        eis.type("absolute 110 130");
        eis.type("frame");
        eis.type("key 30 press");
        eis.type("frame");
        EXPECT_TRUE(shows(*demo, "motion time:")) << demo->output() << desk.compositor.log();
        EXPECT_TRUE(shows(*demo, "key key: 30, [^\n]*state: pressed")) << demo->output();
        eis.end();
        EXPECT_TRUE(shows(*demo, "key key: 30, [^\n]*state: released")) << demo->output() << desk.compositor.log();
    }

    // A second client holds the key when the session closes: it is told, and the key let go.
    EisProgram eis(EisProgram::Role::sender, connect_to_eis(desk, session), desk.home.at("eis-2.log"));
    eis.lines("ei_seat.done");
    eis.type("bind keyboard");
    eis.lines("ei_device.resumed");
    // What eventdemo shows from here on.
    const std::size_t seen = demo->output().size();
    const auto shows_since = [&](const std::string& pattern) {
        const std::regex wanted(pattern);
        return demo->output_shows(
            [&](const std::string& all) { return std::regex_search(all.substr(std::min(seen, all.size())), wanted); }, 20s);
    };
    eis.type("key 30 press");
    EXPECT_TRUE(shows_since("key key: 30, [^\n]*state: pressed")) << demo->output();
    ASSERT_TRUE(desk.client
                    .call({"org.freedesktop.portal.Desktop", session.value, "org.freedesktop.portal.Session", "Close", {}})
                    .ok());
    EXPECT_THAT(eis.lines("ei_connection.disconnected"), ElementsAre(::testing::EndsWith(", 0, \"the session closed\")")))
        << eis.output();
    EXPECT_TRUE(shows_since("key key: 30, [^\n]*state: released")) << demo->output() << desk.compositor.log();
}

TEST(RemoteDesktopEisProgram, AKeyboardOnlyGrantOffersTheKeyboardAlone) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const ObjectPath session = allowed_session(desk, 1);
    ASSERT_FALSE(session.value.empty());
    EisProgram eis(EisProgram::Role::sender, connect_to_eis(desk, session), desk.home.at("eis.log"));
    eis.lines("ei_seat.done");
    EXPECT_THAT(quoted_names(eis.lines("ei_seat.capability")), ElementsAre("ei_keyboard")) << eis.output();
    eis.type("bind pointer pointer_absolute scroll button keyboard touchscreen");
    eis.type("sync");
    eis.lines("ei_callback.done");
    EXPECT_THAT(quoted_names(eis.lines("ei_device.name")), ElementsAre("keyboard")) << eis.output();
}

}  // namespace
}  // namespace velmora::compositor::testing
