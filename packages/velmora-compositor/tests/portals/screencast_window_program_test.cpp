// A client window shared through the real portal front end and read with gst's pipewiresrc:
// a window that drew once, long before the cast, is seen; closing it ends the cast and the
// application is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "portals/cast_desktop.hpp"

namespace velmora::compositor::testing {
namespace {

using velmora::testing::eventually;
using velmora::testing::patience;

// Runs a window cast through the portal front end with a real PipeWire daemon, skipping unless
// tools_installed finds the daemon, pw-dump and gst-launch-1.0. GreyWindow spawns a client that
// draws one 100×80 grey frame and closes its window when the pipe on its standard input is closed.
// SharedWindow waits for that frame, opens a session, starts it, answers the shell's dialog with
// the window id parsed from the dialog JSON, and keeps the stream's node. One test reads a single
// BGRx buffer and checks each pixel's first three bytes are 0x80. The other closes the window and
// waits for the node to go, Session.Closed, "SourceGone" in the compositor log and an empty
// capture list.
bool tools_installed() { return PipewireDaemon::installed() && on_path("gst-launch-1.0") && on_path("pw-dump"); }

// The window client: one 100×80 frame of grey, drawn once; it closes its window when its
// standard input ends.
class GreyWindow {
public:
    explicit GreyWindow(const CastDesktop& desktop) : output_(desktop.folder.at("window.log")) {
        int ends[2];
        // If the pipe cannot be made, no client is spawned and pid_ stays -1.
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = spawn_client({VELMORA_WINDOW_CLIENT, "grey"}, desktop.compositor.client_environment(), output_, ends[0]);
        ::close(ends[0]);
        input_ = ends[1];
    }
    GreyWindow(const GreyWindow&) = delete;
    GreyWindow& operator=(const GreyWindow&) = delete;
    ~GreyWindow() {
        // Closing the input first lets the client close its window before it is reaped.
        close();
        if (pid_ > 0) detail::reap(pid_, patience);
    }
    // Whether the compositor has its frame.
    bool drew() const { return contents(output_).find("drew") != std::string::npos; }
    void close() {
        // Safe to call twice; the second call finds input_ at -1.
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    std::string log() const { return contents(output_); }

private:
    std::string output_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// The page picks the one window the dialog offers.
void pick_the_window(CastDesktop& desktop) {
    const auto shown = desktop.dialog();
    ASSERT_TRUE(shown) << desktop.compositor.log();
    std::smatch window;
    // The first window entry in the dialog JSON gives the source id to pick.
    ASSERT_TRUE(std::regex_search(*shown, window, std::regex(R"re(\{"type":"window","id":"([^"]+)")re"))) << *shown;
    std::smatch id;
    // The request id is the first item's number in "items".
    ASSERT_TRUE(std::regex_search(*shown, id, std::regex(R"("items":\[\{"id":(\d+))")));
    desktop.page->say(R"({"type":"answer_portal_request","id":)" + id[1].str() +
                      R"(,"answer":{"kind":"screen_cast","sources":[{"type":"window","id":")" + window[1].str() +
                      R"("}]}})");
}

// The grey window is on the desk and has drawn its only frame; then the application shares it.
struct SharedWindow {
    // window is declared before application, so the client is spawned before the application.
    // Failures are expectations with early returns, leaving session or node empty for the test's
    // ASSERT.
    explicit SharedWindow(CastDesktop& desktop, const Frontend& frontend) : window(desktop), application(desktop, frontend) {
        EXPECT_TRUE(eventually([&] { return window.drew(); })) << window.log();
        session = application.open(2);
        EXPECT_TRUE(session) << frontend.log();
        if (!session) return;
        const auto starting = application.start(*session);
        EXPECT_NO_FATAL_FAILURE(pick_the_window(desktop));
        const auto [code, results] = application.answered(starting);
        EXPECT_EQ(code, 0u) << frontend.log() << desktop.compositor.log();
        if (code != 0) return;
        const auto streams = results.at("streams").items();
        EXPECT_EQ(streams.size(), 1u);
        // The first field of a stream's struct is its PipeWire node id.
        if (streams.size() == 1) node = streams[0].items()[0].as<std::uint32_t>().value();
    }

    GreyWindow window;
    Application application;
    std::optional<ObjectPath> session;
    std::optional<std::uint32_t> node;
};

TEST(ScreenCastWindowProgram, AWindowThatDrewBeforeTheCastIsWhatTheApplicationReads) {
    if (!tools_installed()) GTEST_SKIP() << "pipewire, wireplumber, pw-dump and gstreamer are needed";
    PipewireDaemon daemon;
    CastDesktop desktop(daemon);
    Frontend frontend(desktop, daemon);
    SharedWindow shared(desktop, frontend);
    ASSERT_TRUE(shared.node) << desktop.compositor.log();

    const std::string frames = desktop.folder.at("frames");
    const pid_t reader = shared.application.consume(
        *shared.session,
        {"gst-launch-1.0", "-q", "pipewiresrc", "fd=0", "path=" + std::to_string(*shared.node), "num-buffers=1", "!",
         "video/x-raw,format=BGRx", "!", "filesink", "location=" + frames},
        desktop.folder.at("gst.log"));
    ASSERT_GT(reader, 0);
    EXPECT_EQ(detail::reap(reader, patience), 0) << contents(desktop.folder.at("gst.log")) << desktop.compositor.log();
    const std::string bytes = contents(frames);
    // One BGRx buffer of the 100×80 window is 100 × 80 × 4 = 32000 bytes.
    ASSERT_EQ(bytes.size(), std::size_t(100) * 80 * 4) << desktop.compositor.log();
    for (std::size_t at = 0; at < bytes.size(); at += 4)
        ASSERT_EQ(bytes.substr(at, 3), std::string(3, '\x80')) << "at byte " << at;
}

TEST(ScreenCastWindowProgram, ClosingTheWindowEndsItsCastAndTellsTheApplication) {
    if (!tools_installed()) GTEST_SKIP() << "pipewire, wireplumber, pw-dump and gstreamer are needed";
    PipewireDaemon daemon;
    CastDesktop desktop(daemon);
    Frontend frontend(desktop, daemon);
    // Subscribed before the share so the Closed signal cannot be missed.
    Heard closed(desktop.client, rule("org.freedesktop.portal.Session", "Closed"));
    SharedWindow shared(desktop, frontend);
    ASSERT_TRUE(shared.node) << desktop.compositor.log();
    const std::string log = desktop.folder.at("gst.log");
    const pid_t reader = shared.application.consume(
        *shared.session,
        {"gst-launch-1.0", "-v", "pipewiresrc", "fd=0", "path=" + std::to_string(*shared.node), "!",
         "video/x-raw,format=BGRx", "!", "fakesink", "silent=false"},
        log);
    ASSERT_GT(reader, 0);
    // With -v and silent=false, fakesink prints a "last-message = chain" line once buffers flow.
    EXPECT_TRUE(eventually([&] { return contents(log).find("last-message = chain") != std::string::npos; }))
        << contents(log);

    shared.window.close();
    // Closing the window's input makes the client close its window, which removes the cast's node
    // from the daemon.
    EXPECT_TRUE(eventually([&] { return !node_listed(daemon, *shared.node); })) << desktop.compositor.log();
    EXPECT_TRUE(eventually([&] {
        const auto told = closed.messages();
        return std::any_of(told.begin(), told.end(), [&](const dbus::Message& m) { return m.path == shared.session->value; });
    })) << frontend.log();
    EXPECT_NE(desktop.compositor.log().find("SourceGone"), std::string::npos) << desktop.compositor.log();
    EXPECT_TRUE(requests_until(*desktop.page, [](const std::string& line) {
        return line.find(R"("capturing":[])") != std::string::npos;
    })) << "the shell still lists the cast";
    ::kill(reader, SIGTERM);
    detail::reap(reader, patience);
}

}  // namespace
}  // namespace velmora::compositor::testing
