// The ScreenCast portal in the running compositor with the test pattern and a real PipeWire
// daemon: the shell page picks the display, the stream's node exists, a kept grant shares again
// without asking, and closing the session ends the stream.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "portals/cast_desktop.hpp"

namespace velmora::compositor::testing {
namespace {

using velmora::testing::eventually;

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

// The running screen casts the shell lists, by capture id; none before a list comes.
std::vector<std::string> listed_casts(ChromePage& page) {
    const auto line = requests_until(page, [](const std::string& line) {
        return line.find(R"("capturing":[{)") != std::string::npos;
    });
    std::vector<std::string> ids;
    if (!line) return ids;
    const std::string capturing = line->substr(line->find(R"("capturing":)"));
    const std::regex entry(R"(\{"id":(\d+))");
    for (auto at = std::sregex_iterator(capturing.begin(), capturing.end(), entry); at != std::sregex_iterator(); ++at)
        ids.push_back((*at)[1].str());
    return ids;
}

// The front end refuses a second Start on a session, so the backend is asked directly.
TEST(ScreenCastProgram, EachStartOfASessionStaysListedAndTheUserStopsItsCast) {
    if (!PipewireDaemon::installed() || !on_path("pw-dump")) GTEST_SKIP() << "pipewire, wireplumber and pw-dump are needed";
    PipewireDaemon daemon;
    CastDesktop desktop(daemon);
    desktop.open("/s/1", {{"types", Variant(std::uint32_t{1})}});
    std::vector<std::uint32_t> nodes;
    for (const char* request : {"/r/1", "/r/2"}) {
        auto started = desktop.start("/s/1", request);
        ASSERT_NO_FATAL_FAILURE(desktop.pick_the_monitor());
        const auto [code, results] = reply_of(started.get());
        ASSERT_EQ(code, 0u) << desktop.compositor.log();
        ASSERT_NO_FATAL_FAILURE(expect_the_monitor_stream(results, nodes.emplace_back()));
    }
    EXPECT_TRUE(node_listed(daemon, nodes[0]) && node_listed(daemon, nodes[1]));

    // Both casts run, so both are listed; the first Start's entry stops the first cast only.
    std::vector<std::string> listed;
    EXPECT_TRUE(eventually([&] { return (listed = listed_casts(*desktop.page)).size() == 2; })) << listed.size();
    ASSERT_EQ(listed.size(), 2u);
    desktop.page->say(R"({"type":"answer_portal_request","id":)" + listed[0] + R"(,"answer":{"kind":"stop"}})");
    EXPECT_TRUE(eventually([&] { return !node_listed(daemon, nodes[0]); })) << desktop.compositor.log();
    EXPECT_TRUE(node_listed(daemon, nodes[1]));
    EXPECT_TRUE(eventually([&] { return listed_casts(*desktop.page) == std::vector<std::string>{listed[1]}; }));

    ASSERT_TRUE(desktop.call("Close", {}, portals::session_interface_name, "/s/1").ok());
    EXPECT_TRUE(eventually([&] { return !node_listed(daemon, nodes[1]); })) << desktop.compositor.log();
}

TEST(ScreenCastProgram, AnApplicationReadsTheDisplaysFramesThroughTheFrontEnd) {
    if (!PipewireDaemon::installed() || !on_path("gst-launch-1.0")) GTEST_SKIP() << "pipewire, wireplumber and gstreamer are needed";
    PipewireDaemon daemon;
    CastDesktop desktop(daemon);
    Frontend frontend(desktop, daemon);
    Application application(desktop, frontend);
    const auto session = application.open(1);
    ASSERT_TRUE(session) << frontend.log();

    const auto starting = application.start(*session);
    ASSERT_NO_FATAL_FAILURE(desktop.pick_the_monitor()) << frontend.log();
    const auto [code, results] = application.answered(starting);
    ASSERT_EQ(code, 0u) << frontend.log() << desktop.compositor.log();
    std::uint32_t node = 0;
    ASSERT_NO_FATAL_FAILURE(expect_the_monitor_stream(results, node));
    EXPECT_TRUE(requests_until(*desktop.page, [](const std::string& line) {
        return line.find(R"("capturing":[{)") != std::string::npos &&
               line.find(R"("kind":"screen_cast")") != std::string::npos;
    })) << "the shell never saw the capture";

    // The remote the front end opens for the application reads the stream's frames.
    const std::string read_log = desktop.folder.at("gst.log");
    const pid_t reader = application.consume(*session,
                                             {"gst-launch-1.0", "-v", "pipewiresrc", "fd=0", "path=" + std::to_string(node),
                                              "!", "video/x-raw,format=BGRx", "!", "fakesink", "silent=false"},
                                             read_log);
    ASSERT_GT(reader, 0);
    const auto read = [&] {
        const auto log = contents(read_log);
        return log.find("width=(int)1280") != std::string::npos && log.find("last-message = chain") != std::string::npos;
    };
    EXPECT_TRUE(dbus::testing::eventually(read, 60s)) << contents(read_log);

    // Closed while the application still reads: the stream stops under it.

    const auto closed = desktop.client.call(
        {"org.freedesktop.portal.Desktop", session->value, "org.freedesktop.portal.Session", "Close", {}});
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
