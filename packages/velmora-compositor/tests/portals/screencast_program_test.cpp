// The ScreenCast portal in the running compositor with the test pattern and a real PipeWire
// daemon: the shell page picks the display, the stream's node exists, a kept grant shares again
// without asking, and closing the session ends the stream.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "casting/pipewire_daemon.hpp"
#include "portals/portal_bus.hpp"
#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"
#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/session.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;
using Reply = std::tuple<std::uint32_t, VariantMap>;

constexpr const char* cast_interface = "org.freedesktop.impl.portal.ScreenCast";

// The daemon's folder, where the compositor's libpipewire looks for its socket.
std::string pipewire_folder(const PipewireDaemon& daemon) {
    for (const std::string& variable : daemon.environment())
        if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0) return variable.substr(16);
    return {};
}

bool node_listed(const PipewireDaemon& daemon, std::uint32_t node) {
    auto environment = daemon.environment();
    environment.push_back("PATH=/usr/bin:/bin");
    const Ran dump = run_program({"pw-dump", std::to_string(node)}, environment);
    return dump.output.find("\"node.name\": \"velmora-cast\"") != std::string::npos;
}

// The next list of open dialogs and running captures that `wanted` accepts.
std::optional<std::string> requests_until(ChromePage& page, const std::function<bool(const std::string&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        auto line = page.line(500ms);
        if (line && type_of(*line) == "portal_requests" && wanted(*line)) return line;
    }
    return std::nullopt;
}

class CastDesktop {
public:
    explicit CastDesktop(const PipewireDaemon& daemon) {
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
        return requests_until(*page, [](const std::string& line) { return line.find(R"("kind":"screen_cast")") != std::string::npos; });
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

Reply reply_of(const Result<dbus::Message, dbus::Error>& answered) {
    if (!answered) {
        ADD_FAILURE() << answered.error().text();
        return {};
    }
    return *answered->read<std::uint32_t, VariantMap>();
}

// The answer's one stream casts velmora-0 whole; its node is kept in `node`.
void expect_the_monitor_stream(const VariantMap& results, std::uint32_t& node) {
    const auto streams = results.at("streams").items();
    ASSERT_EQ(streams.size(), 1u);
    node = streams[0].items()[0].as<std::uint32_t>().value();
    const auto properties = streams[0].items()[1].as<VariantMap>().value();
    EXPECT_EQ(properties.at("source_type").as<std::uint32_t>(), 1u);
    EXPECT_EQ(properties.at("id").as<std::string>(), "velmora-0");
    EXPECT_EQ(properties.at("position"), Variant::structure({Variant(std::int32_t{0}), Variant(std::int32_t{0})}));
    EXPECT_EQ(properties.at("size"), Variant::structure({Variant(std::int32_t{1280}), Variant(std::int32_t{800})}));
}

TEST(ScreenCastProgram, ThePickedDisplayIsCastKeptAndStoppedOnClose) {
    if (!PipewireDaemon::installed() || !on_path("pw-dump")) GTEST_SKIP() << "pipewire, wireplumber and pw-dump are needed";
    PipewireDaemon daemon;
    CastDesktop desktop(daemon);
    desktop.open("/s/1", {{"types", Variant(std::uint32_t{1})}, {"persist_mode", Variant(std::uint32_t{2})}});

    auto started = desktop.start("/s/1", "/r/1");
    ASSERT_NO_FATAL_FAILURE(desktop.pick_the_monitor());
    const auto [code, results] = reply_of(started.get());
    ASSERT_EQ(code, 0u) << desktop.compositor.log();
    std::uint32_t node = 0;
    ASSERT_NO_FATAL_FAILURE(expect_the_monitor_stream(results, node));
    EXPECT_TRUE(node_listed(daemon, node));

    // Kept in the grants file: a new session with the token starts without a dialog.
    ASSERT_TRUE(results.contains("restore_data")) << desktop.compositor.log();
    const auto token = results.at("restore_data").items()[2].as<Variant>()->as<std::string>().value();
    EXPECT_EQ(contents(desktop.folder.at("state/velmora/screen-cast-grants.v2.json")),
              R"({")" + token + R"(":[{"type":"monitor","name":"velmora-0"}]})");
    desktop.open("/s/2", {{"restore_data", results.at("restore_data")}, {"persist_mode", Variant(std::uint32_t{2})}});
    const auto [again, restored] = reply_of(desktop.start("/s/2", "/r/2").get());
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(restored.at("restore_data"), results.at("restore_data"));
    ASSERT_EQ(restored.at("streams").items().size(), 1u);

    ASSERT_TRUE(desktop.call("Close", {}, portals::session_interface_name, "/s/1").ok());
    EXPECT_TRUE(dbus::testing::eventually([&] { return !node_listed(daemon, node); }, 20s)) << desktop.compositor.log();
}

TEST(ScreenCastProgram, AnApplicationReadsTheDisplaysFramesThroughTheFrontEnd) {
    if (!PipewireDaemon::installed() || !on_path("gst-launch-1.0")) GTEST_SKIP() << "pipewire, wireplumber and gstreamer are needed";
    PipewireDaemon daemon;
    CastDesktop desktop(daemon);
    Frontend frontend(desktop, daemon);
    Heard responses(desktop.client, rule("org.freedesktop.portal.Request", "Response"));
    const auto through = [&](const std::string& member, dbus::Body body, const std::string& interface =
                                                                             "org.freedesktop.portal.ScreenCast") {
        return desktop.client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", interface,
                                    member, std::move(body)});
    };
    const auto answered = [&](const Result<dbus::Message, dbus::Error>& made) -> Reply {
        if (!made) {
            ADD_FAILURE() << made.error().text();
            return {};
        }
        auto said = response_at(responses, std::get<0>(*made->read<ObjectPath>()).value);
        if (!said) ADD_FAILURE() << "no Response\n" << frontend.log();
        return said.value_or(Reply{99, {}});
    };

    const auto [created, made] = answered(through(
        "CreateSession", dbus::pack(VariantMap{{"handle_token", Variant("c1")}, {"session_handle_token", Variant("s1")}})));
    ASSERT_EQ(created, 0u) << frontend.log();
    const auto& said = made.at("session_handle");
    const ObjectPath session{said.as<std::string>().value_or(said.as<ObjectPath>().value_or(ObjectPath{}).value)};
    const auto [selected, _] = answered(through(
        "SelectSources", dbus::pack(session, VariantMap{{"handle_token", Variant("s2")}, {"types", Variant(std::uint32_t{1})}})));
    ASSERT_EQ(selected, 0u) << frontend.log();

    const auto starting = through("Start", dbus::pack(session, std::string(""), VariantMap{{"handle_token", Variant("s3")}}));
    ASSERT_NO_FATAL_FAILURE(desktop.pick_the_monitor()) << frontend.log();
    const auto [code, results] = answered(starting);
    ASSERT_EQ(code, 0u) << frontend.log() << desktop.compositor.log();
    std::uint32_t node = 0;
    ASSERT_NO_FATAL_FAILURE(expect_the_monitor_stream(results, node));
    EXPECT_TRUE(requests_until(*desktop.page, [](const std::string& line) {
        return line.find(R"("capturing":[{)") != std::string::npos &&
               line.find(R"("kind":"screen_cast")") != std::string::npos;
    })) << "the shell never saw the capture";

    // The remote the front end opens for the application reads the stream's frames.
    const auto remote = through("OpenPipeWireRemote", dbus::pack(session, VariantMap{}));
    ASSERT_TRUE(remote.ok()) << remote.error().text() << frontend.log();
    const auto fd = std::get<0>(*remote->read<dbus::UnixFd>());
    const std::string read_log = desktop.folder.at("gst.log");
    const pid_t reader = spawn_program({"gst-launch-1.0", "-v", "pipewiresrc", "fd=0", "path=" + std::to_string(node),
                                        "!", "video/x-raw,format=BGRx", "!", "fakesink", "silent=false"},
                                       {"HOME=" + desktop.folder.path().string()},
                                       {.input = fd.get(), .output_file = read_log});
    ASSERT_GT(reader, 0);
    const auto read = [&] {
        const auto log = contents(read_log);
        return log.find("width=(int)1280") != std::string::npos && log.find("last-message = chain") != std::string::npos;
    };
    EXPECT_TRUE(dbus::testing::eventually(read, 60s)) << contents(read_log);

    // Closed while the application still reads: the stream stops under it.

    const auto closed = desktop.client.call(
        {"org.freedesktop.portal.Desktop", session.value, "org.freedesktop.portal.Session", "Close", {}});
    ASSERT_TRUE(closed.ok()) << closed.error().text() << frontend.log() << desktop.compositor.log();
    EXPECT_TRUE(dbus::testing::eventually([&] { return !node_listed(daemon, node); }, 20s)) << desktop.compositor.log();
    EXPECT_TRUE(requests_until(*desktop.page, [](const std::string& line) {
        return line.find(R"("capturing":[])") != std::string::npos;
    })) << "the shell still lists the capture";
    ::kill(reader, SIGTERM);
    detail::reap(reader, 20s);
}

}  // namespace
}  // namespace velmora::compositor::testing
