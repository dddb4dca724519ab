/*
 * Extends the portal desk so its bus also carries a spawned portal front end, for tests in which
 * remote-desktop calls pass through that front end to the compositor and reach real clients. The
 * constructor spawns the front end and the destructor ends it. focused_eventdemo places and
 * focuses a client window, and asked makes a front-end call, then waits for the Response on the
 * request path it returned. allowed_session chains CreateSession, SelectDevices and Start,
 * answering the page's dialog while Start waits.
 */
#pragma once
// The portals' running desk with the front end on its bus, for remote-desktop tools driving
// real clients.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>

#include "portals/portal_desk.hpp"

namespace velmora::compositor::testing {

inline constexpr const char* front = "org.freedesktop.portal.RemoteDesktop";

class RemoteDesk : public PortalDesk {
public:
    // home is a member and is built before this body runs, so the front end can use it.
    RemoteDesk() { frontend = spawn_frontend(bus.address(), home); }
    ~RemoteDesk() { end_process(frontend); }

    // A window of weston-eventdemo at its own size around the desk's centre, with the keyboard.
    std::unique_ptr<RealClient> focused_eventdemo() {
        // The 500 x 400 window at (250, 150) is centred on the 1000 x 700 desk: (1000 − 500) / 2 =
        // 250 and (700 − 400) / 2 = 150.
        page->say(R"({"type":"set_desktop_size","size":[1000,700]})");
        auto env = compositor.client_environment();
        auto demo = std::make_unique<RealClient>(
            std::vector<std::string>{"stdbuf", "-oL", "weston-eventdemo", "--log-key", "--log-motion"}, env,
            home.at("eventdemo"));
        EXPECT_TRUE(line_of(*page, "app_appeared", [](const std::string& l) { return has(l, R"("app_id":"app-1")"); }))
            << compositor.log();
        page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[250,150],"size":[500,400]})");
        page->say(R"({"type":"focus_app","app_id":"app-1"})");
        // Waiting for the compositor's focus line ensures later key events go to this window.
        EXPECT_TRUE(eventually([&] { return has(compositor.log(), R"(keyboard focus -> client app_id="app-1")"); }, std::chrono::seconds(20)))
            << compositor.log();
        return demo;
    }

    // The request handle a front-end call returned, and the Response it later got there.
    std::tuple<std::uint32_t, dbus::VariantMap> asked(const std::string& member, dbus::Body body) {
        const auto made = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", front, member,
                                       std::move(body)});
        EXPECT_TRUE(made.ok()) << made.error().text();
        if (!made) return {};
        // The Response is matched by the request path the call returned. 99 stands in when none
        // arrives.
        const auto said = response_at(responses, std::get<0>(*made->read<dbus::ObjectPath>()).value);
        EXPECT_TRUE(said) << member << " got no response\n" << contents(home.at("frontend.log"));
        return said.value_or(std::tuple<std::uint32_t, dbus::VariantMap>{99u, {}});
    }
    // The Notify methods answer with a plain reply and no Response, so the raw result is returned.
    Result<dbus::Message, dbus::Error> notify(const std::string& member, dbus::Body body) {
        return client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", front, member,
                            std::move(body)});
    }
    // Answers the next remote-desktop dialog the page sees.
    bool allow(const std::string& devices) {
        return answer_the_dialog("remote_desktop", R"({"kind":"remote_desktop","devices":)" + devices + R"(,"clipboard":false})");
    }

    TempFolder home;
    // This is built from the base's client, and so after it. It hears every Response on that
    // connection.
    Heard responses{client, rule("org.freedesktop.portal.Request", "Response")};
    pid_t frontend = -1;
};

// A session allowed by the page, through the front end, with `devices` (3: keyboard and pointer).
inline dbus::ObjectPath allowed_session(RemoteDesk& desk, std::uint32_t devices = 3) {
    // devices is a bitmask: 1 is the keyboard and 2 is the pointer.
    EXPECT_TRUE(frontend_up(desk.client)) << contents(desk.home.at("frontend.log"));
    const auto [created, made] = desk.asked(
        "CreateSession", dbus::pack(dbus::VariantMap{{"handle_token", dbus::Variant("c1")}, {"session_handle_token", dbus::Variant("s1")}}));
    EXPECT_EQ(created, 0u);
    if (!made.contains("session_handle")) return {};
    const dbus::ObjectPath session{*made.at("session_handle").as<std::string>()};
    const auto [selected, _] = desk.asked(
        "SelectDevices", dbus::pack(session, dbus::VariantMap{{"handle_token", dbus::Variant("d1")}, {"types", dbus::Variant(devices)}}));
    EXPECT_EQ(selected, 0u);
    // Start blocks until the page answers its dialog, so it runs on another thread while allow()
    // answers.
    auto starting = std::async(std::launch::async, [&] {
        return desk.asked("Start", dbus::pack(session, std::string(""), dbus::VariantMap{{"handle_token", dbus::Variant("t1")}}));
    });
    const auto flag = [&](std::uint32_t bit) { return (devices & bit) != 0 ? std::string("true") : std::string("false"); };
    EXPECT_TRUE(desk.allow(R"({"keyboard":)" + flag(1) + R"(,"pointer":)" + flag(2) + R"(,"touchscreen":false})"))
        << desk.compositor.log();
    const auto [started, granted] = starting.get();
    EXPECT_EQ(started, 0u) << desk.compositor.log();
    // A missing "devices" result counts as 0, so the comparison fails instead of throwing.
    EXPECT_EQ(granted.contains("devices") ? granted.at("devices") : dbus::Variant(std::uint32_t{0}), dbus::Variant(devices));
    return session;
}

}  // namespace velmora::compositor::testing
