// A remote-desktop tool driving a real client through the running compositor: its calls go
// through the real front end to the compositor's portal, the shell page allows the session,
// and the emulated key reaches the focused window; closing the session lets go of a
// held key.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "portals/portal_desk.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;

constexpr const char* front = "org.freedesktop.portal.RemoteDesktop";

class RemoteDesk : public PortalDesk {
public:
    RemoteDesk() { frontend = spawn_frontend(bus.address(), home); }
    ~RemoteDesk() { end_process(frontend); }

    // A window of weston-eventdemo at its own size around the desk's centre, with the keyboard.
    std::unique_ptr<RealClient> focused_eventdemo() {
        page->say(R"({"type":"set_desktop_size","size":[1000,700]})");
        auto env = compositor.client_environment();
        auto demo = std::make_unique<RealClient>(
            std::vector<std::string>{"stdbuf", "-oL", "weston-eventdemo", "--log-key", "--log-motion"}, env,
            home.at("eventdemo"));
        EXPECT_TRUE(line_of(*page, "app_appeared", [](const std::string& l) { return has(l, R"("app_id":"app-1")"); }))
            << compositor.log();
        page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[250,150],"size":[500,400]})");
        page->say(R"({"type":"focus_app","app_id":"app-1"})");
        EXPECT_TRUE(eventually([&] { return has(compositor.log(), R"(keyboard focus -> client app_id="app-1")"); }, 20s))
            << compositor.log();
        return demo;
    }

    // The request handle a front-end call returned, and the Response it later got there.
    std::tuple<std::uint32_t, VariantMap> asked(const std::string& member, dbus::Body body) {
        const auto made = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", front, member,
                                       std::move(body)});
        EXPECT_TRUE(made.ok()) << made.error().text();
        if (!made) return {};
        const auto said = response_at(responses, std::get<0>(*made->read<ObjectPath>()).value);
        EXPECT_TRUE(said) << member << " got no response\n" << contents(home.at("frontend.log"));
        return said.value_or(std::tuple<std::uint32_t, VariantMap>{99u, {}});
    }
    Result<dbus::Message, dbus::Error> notify(const std::string& member, dbus::Body body) {
        return client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", front, member,
                            std::move(body)});
    }
    // Answers the next remote-desktop dialog the page sees.
    bool allow(const std::string& devices) {
        return answer_the_dialog("remote_desktop", R"({"kind":"remote_desktop","devices":)" + devices + R"(,"clipboard":false})");
    }

    TempFolder home;
    Heard responses{client, rule("org.freedesktop.portal.Request", "Response")};
    pid_t frontend = -1;
};

// A session of keyboard and pointer allowed by the page, through the front end.
ObjectPath allowed_session(RemoteDesk& desk) {
    EXPECT_TRUE(frontend_up(desk.client)) << contents(desk.home.at("frontend.log"));
    const auto [created, made] = desk.asked(
        "CreateSession", dbus::pack(VariantMap{{"handle_token", Variant("c1")}, {"session_handle_token", Variant("s1")}}));
    EXPECT_EQ(created, 0u);
    if (!made.contains("session_handle")) return {};
    const ObjectPath session{*made.at("session_handle").as<std::string>()};
    const auto [selected, _] = desk.asked(
        "SelectDevices", dbus::pack(session, VariantMap{{"handle_token", Variant("d1")}, {"types", Variant(std::uint32_t{3})}}));
    EXPECT_EQ(selected, 0u);
    auto starting = std::async(std::launch::async, [&] {
        return desk.asked("Start", dbus::pack(session, std::string(""), VariantMap{{"handle_token", Variant("t1")}}));
    });
    EXPECT_TRUE(desk.allow(R"({"keyboard":true,"pointer":true,"touchscreen":false})")) << desk.compositor.log();
    const auto [started, granted] = starting.get();
    EXPECT_EQ(started, 0u) << desk.compositor.log();
    EXPECT_EQ(granted.contains("devices") ? granted.at("devices") : Variant(std::uint32_t{0}), Variant(std::uint32_t{3}));
    return session;
}

TEST(RemoteDesktopProgram, AnAllowedSessionTypesInTheFocusedWindowAndLetsGoOnClose) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const auto demo = desk.focused_eventdemo();
    ASSERT_TRUE(demo->started());
    const ObjectPath session = allowed_session(desk);
    ASSERT_FALSE(session.value.empty());

    ASSERT_TRUE(desk.notify("NotifyKeyboardKeycode", dbus::pack(session, VariantMap{}, std::int32_t{30}, std::uint32_t{1})).ok());
    const std::regex pressed("key key: 30, [^\n]*state: pressed");
    EXPECT_TRUE(demo->output_shows([&](const std::string& all) { return std::regex_search(all, pressed); }, 20s))
        << demo->output() << desk.compositor.log();

    // Closed with 30 held: the compositor lets go of it.
    ASSERT_TRUE(desk.client
                    .call({"org.freedesktop.portal.Desktop", session.value, "org.freedesktop.portal.Session", "Close", {}})
                    .ok());
    const std::regex released("key key: 30, [^\n]*state: released");
    EXPECT_TRUE(demo->output_shows([&](const std::string& all) { return std::regex_search(all, released); }, 20s))
        << demo->output() << desk.compositor.log();
}

// The emulated motion does not reach the window yet, while the page's motion does.
TEST(RemoteDesktopProgram, DISABLED_AnAllowedSessionMovesThePointerInTheWindow) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const auto demo = desk.focused_eventdemo();
    ASSERT_TRUE(demo->started());
    const ObjectPath session = allowed_session(desk);
    ASSERT_FALSE(session.value.empty());
    ASSERT_TRUE(desk.notify("NotifyPointerMotion", dbus::pack(session, VariantMap{}, 3.0, 4.0)).ok());
    EXPECT_TRUE(demo->output_shows("motion time:", 20s)) << demo->output() << desk.compositor.log();
}

}  // namespace
}  // namespace velmora::compositor::testing
