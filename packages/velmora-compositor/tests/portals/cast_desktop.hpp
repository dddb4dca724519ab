#pragma once
// The running compositor (test pattern, no engine) serving the ScreenCast portal on a private
// bus, a shell page that answers its dialogs, a real PipeWire daemon, and the real portal front
// end: the desk that screen-cast program tests share.
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "casting/pipewire_daemon.hpp"
#include "portals/portal_bus.hpp"
#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/session.hpp"

namespace velmora::compositor::testing {

using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Reply = std::tuple<std::uint32_t, VariantMap>;

constexpr const char* cast_interface = "org.freedesktop.impl.portal.ScreenCast";

// The daemon's folder, where the compositor's libpipewire looks for its socket.
inline std::string pipewire_folder(const PipewireDaemon& daemon) {
    for (const std::string& variable : daemon.environment())
        if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0) return variable.substr(16);
    return {};
}

inline bool node_listed(const PipewireDaemon& daemon, std::uint32_t node) {
    auto environment = daemon.environment();
    environment.push_back("PATH=/usr/bin:/bin");
    const Ran dump = run_program({"pw-dump", std::to_string(node)}, environment);
    return dump.output.find("\"node.name\": \"velmora-cast\"") != std::string::npos;
}

// The next list of open dialogs and running captures that `wanted` accepts.
inline std::optional<std::string> requests_until(ChromePage& page, const std::function<bool(const std::string&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        auto line = page.line(500ms);
        if (line && type_of(*line) == "portal_requests" && wanted(*line)) return line;
    }
    return std::nullopt;
}

class CastDesktop {
public:
    // `before_start` prepares the folder (home/, state/) before the compositor starts.
    explicit CastDesktop(const PipewireDaemon& daemon, const std::function<void(const TempFolder&)>& before_start = {}) {
        if (before_start) before_start(folder);
        compositor.start({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_STATE_HOME=" + folder.at("state"),
                              "VELMORA_CAST_TEST_PATTERN=", "PIPEWIRE_RUNTIME_DIR=" + pipewire_folder(daemon)});
        EXPECT_TRUE(compositor.published()) << compositor.log();
        page.emplace(compositor.chrome_socket());
        page->greet_as_a_shell();
        EXPECT_TRUE(dbus::testing::eventually([&] { return served(); }, 20s)) << compositor.log();
    }

    bool served() {
        auto answer = client.call({portals::portal_name, portals::portal_path, "org.freedesktop.DBus.Properties", "Get",
                                   dbus::pack(std::string(cast_interface), std::string("version"))});
        return answer.ok();
    }
    Result<dbus::Message, dbus::Error> call(const std::string& member, dbus::Body body,
                                            const std::string& interface = cast_interface,
                                            const std::string& path = portals::portal_path) {
        return client.call({portals::portal_name, path, interface, member, std::move(body)});
    }
    // A session with its sources selected.
    void open(const std::string& session, VariantMap options) {
        ASSERT_TRUE(call("CreateSession", dbus::pack(ObjectPath{"/r/c"}, ObjectPath{session}, std::string("app"), VariantMap{})).ok());
        const auto selected = call("SelectSources", dbus::pack(ObjectPath{"/r/s"}, ObjectPath{session}, std::string("app"), options));
        ASSERT_TRUE(selected.ok());
        ASSERT_EQ(std::get<0>(*selected->read<std::uint32_t, VariantMap>()), 0u);
    }
    std::future<Result<dbus::Message, dbus::Error>> start(const std::string& session, const std::string& request) {
        return std::async(std::launch::async, [this, session, request] {
            dbus::Connection own = bus.connect();
            return own.call({portals::portal_name, portals::portal_path, cast_interface, "Start",
                             dbus::pack(ObjectPath{request}, ObjectPath{session}, std::string("org.example.App"),
                                        std::string(""), VariantMap{})});
        });
    }
    // The next list of open dialogs that holds a screen-cast dialog.
    std::optional<std::string> dialog() {
        return requests_until(*page, [](const std::string& line) {
            return line.find(R"("items":[{)") != std::string::npos && line.find(R"("kind":"screen_cast")") != std::string::npos;
        });
    }
    // The screen-cast dialog offers velmora-0 with the desk, and the page picks it.
    void pick_the_monitor() {
        const auto shown = dialog();
        ASSERT_TRUE(shown) << compositor.log();
        EXPECT_NE(shown->find(R"({"type":"monitor","name":"velmora-0")"), std::string::npos) << *shown;
        EXPECT_NE(shown->find(R"("size":[1280,800])"), std::string::npos) << *shown;
        EXPECT_NE(shown->find(R"("desk":{"frame":"data:image/png;base64,)"), std::string::npos);
        std::smatch id;
        ASSERT_TRUE(std::regex_search(*shown, id, std::regex(R"("items":\[\{"id":(\d+))")));
        page->say(R"({"type":"answer_portal_request","id":)" + id[1].str() +
                  R"(,"answer":{"kind":"screen_cast","sources":[{"type":"monitor","name":"velmora-0"}]}})");
    }

    // Answers the next dialog of this kind that the page sees; `answer` is the answer's JSON.
    bool answer_the_dialog(const std::string& kind, const std::string& answer) {
        const auto shown = requests_until(*page, [&](const std::string& line) {
            return line.find(R"("kind":")" + kind + "\"") != std::string::npos;
        });
        std::smatch id;
        if (!shown || !std::regex_search(*shown, id, std::regex(R"("items":\[\{"id":(\d+))"))) return false;
        return page->say(R"({"type":"answer_portal_request","id":)" + id[1].str() + R"(,"answer":)" + answer + "}");
    }

    dbus::testing::PrivateBus bus;
    TempFolder folder;
    RunningCompositor compositor{folder};
    std::optional<ChromePage> page;
    dbus::Connection client = bus.connect();
};

// The real portal front end on the desktop's bus, reaching the same PipeWire daemon.
class Frontend {
public:
    Frontend(CastDesktop& desktop, const PipewireDaemon& daemon) : log_(desktop.folder.at("frontend.log")) {
        pid_ = spawn_frontend(desktop.bus.address(), desktop.folder, "velmora", VELMORA_PORTAL_DIR, pipewire_folder(daemon));
        EXPECT_TRUE(pid_ > 0 && frontend_up(desktop.client)) << log();
    }
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;
    ~Frontend() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        detail::reap(pid_, 10s);
    }
    std::string log() const { return contents(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
};

inline Reply reply_of(const Result<dbus::Message, dbus::Error>& answered) {
    if (!answered) {
        ADD_FAILURE() << answered.error().text();
        return {};
    }
    return *answered->read<std::uint32_t, VariantMap>();
}

// An application on the desktop's bus that shares through the front end.
class Application {
public:
    Application(CastDesktop& desktop, const Frontend& frontend) : desktop_(desktop), frontend_(frontend) {}

    Result<dbus::Message, dbus::Error> call(const std::string& member, dbus::Body body,
                                            const std::string& interface = "org.freedesktop.portal.ScreenCast") {
        return desktop_.client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", interface,
                                     member, std::move(body)});
    }
    // The Response to the request a call made.
    Reply answered(const Result<dbus::Message, dbus::Error>& made) {
        if (!made) {
            ADD_FAILURE() << made.error().text();
            return {99, {}};
        }
        auto said = response_at(responses_, std::get<0>(*made->read<ObjectPath>()).value);
        if (!said) ADD_FAILURE() << "no Response\n" << frontend_.log();
        return said.value_or(Reply{99, {}});
    }
    // A session whose sources are of the kinds `types`; none when the front end refused.
    std::optional<ObjectPath> open(std::uint32_t types) {
        const auto [created, made] = answered(call(
            "CreateSession", dbus::pack(VariantMap{{"handle_token", Variant("c1")}, {"session_handle_token", Variant("s1")}})));
        if (created != 0) return std::nullopt;
        const auto& said = made.at("session_handle");
        const ObjectPath session{said.as<std::string>().value_or(said.as<ObjectPath>().value_or(ObjectPath{}).value)};
        const auto [selected, _] = answered(call(
            "SelectSources", dbus::pack(session, VariantMap{{"handle_token", Variant("s2")}, {"types", Variant(types)}})));
        if (selected != 0) return std::nullopt;
        return session;
    }
    // Asks to start; the Response comes once the shell has picked.
    Result<dbus::Message, dbus::Error> start(const ObjectPath& session) {
        return call("Start", dbus::pack(session, std::string(""), VariantMap{{"handle_token", Variant("s3")}}));
    }
    // Runs `argv`, a consumer whose standard input is the remote the front end opens for the
    // session (pipewiresrc fd=0 reads through it); its pid, or -1.
    pid_t consume(const ObjectPath& session, std::vector<std::string> argv, const std::string& log) {
        const auto remote = call("OpenPipeWireRemote", dbus::pack(session, VariantMap{}));
        if (!remote) {
            ADD_FAILURE() << remote.error().text() << frontend_.log();
            return -1;
        }
        const auto fd = std::get<0>(*remote->read<dbus::UnixFd>());
        return spawn_program(std::move(argv), {"HOME=" + desktop_.folder.path().string()},
                             {.input = fd.get(), .output_file = log});
    }

private:
    CastDesktop& desktop_;
    const Frontend& frontend_;
    Heard responses_{desktop_.client, rule("org.freedesktop.portal.Request", "Response")};
};

}  // namespace velmora::compositor::testing
