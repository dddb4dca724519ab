// A client's window sized by the engine and managed by the shell page, through the whole
// compositor: the engine's numbered resize reaches the client as a configure and its answer
// carries the number back; the page's bounds, states and close reach the client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/engine_compositor.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::ChromePage;
using testing::line_of;
using testing::RunningCompositor;
using testing::TempFolder;

// Waits for the file to hold `text`.
bool file_shows(const std::string& path, const std::string& text) {
    return testing::eventually([&] { return testing::contents(path).find(text) != std::string::npos; });
}

bool appears(const std::string& path) {
    return testing::eventually([&] { return std::filesystem::exists(path); });
}

// weston-simple-shm tracing its protocol into `output`.
class TracedClient {
public:
    TracedClient(std::vector<std::string> environment, std::string output) : output_(std::move(output)) {
        environment.push_back("WAYLAND_DEBUG=1");
        pid_ = testing::spawn_client({"weston-simple-shm"}, std::move(environment), output_);
    }
    ~TracedClient() { testing::end_process(pid_); }
    TracedClient(const TracedClient&) = delete;
    TracedClient& operator=(const TracedClient&) = delete;

    bool started() const { return pid_ > 0; }
    bool shows(const std::string& text) const { return file_shows(output_, text); }
    std::string trace() const { return testing::contents(output_); }
    // Whether it ended on its own.
    bool ends() {
        const bool ended = testing::eventually([&] {
            int status = 0;
            return ::waitpid(pid_, &status, WNOHANG) == pid_;
        });
        if (ended) pid_ = -1;
        return ended;
    }

private:
    std::string output_;
    pid_t pid_ = -1;
};

// The window client of our own, running until its standard input closes.
class WindowClient {
public:
    WindowClient(std::vector<std::string> environment, std::string mode, std::string output)
        : output_(std::move(output)) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = testing::spawn_client({VELMORA_WINDOW_CLIENT, std::move(mode)}, std::move(environment), output_, ends[0]);
        ::close(ends[0]);
        input_ = ends[1];
    }
    ~WindowClient() {
        if (input_ >= 0) ::close(input_);
        testing::end_process(pid_);
    }
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    bool started() const { return pid_ > 0; }
    bool shows(const std::string& text) const { return file_shows(output_, text); }
    std::string output() const { return testing::contents(output_); }

private:
    std::string output_;
    pid_t pid_ = -1;
    int input_ = -1;
};

struct Desktop {
    stand_in::EngineBroker broker;
    TempFolder folder;
    RunningCompositor compositor{folder};
    std::optional<ChromePage> page;

    explicit Desktop(stand_in::EngineBroker started) : broker(std::move(started)) {
        testing::start_on_engine(compositor, broker);
        if (!compositor.published()) return;
        page.emplace(compositor.chrome_socket());
        page->greet_as_a_shell();
    }
};

TEST(ConfigureProgram, AnEngineResizeReachesTheClientAndItsAnswerCarriesTheNumberBack) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    Desktop desk(std::move(started).value());
    ASSERT_TRUE(desk.page && desk.page->valid()) << desk.compositor.log();

    TempFolder out;
    TracedClient client(desk.compositor.client_environment(), out.at("client"));
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(line_of(*desk.page, "app_appeared")) << desk.compositor.log();
    const auto first = desk.broker.wait_for("submitted");
    ASSERT_TRUE(first) << desk.compositor.log();
    const auto surface = stand_in::number_in(*first, "surface");
    ASSERT_TRUE(surface);
    EXPECT_EQ(stand_in::number_in(*first, "box"), 0u) << json::to_string(*first);

    // 1600 by 1200 pixels at scale 2 is 800 by 600 for the client.
    ASSERT_TRUE(desk.broker.configure_box(std::uint32_t(*surface), 1600, 1200, 2.0, 42));
    EXPECT_TRUE(client.shows(".configure(800, 600,")) << client.trace() << desk.compositor.log();
    const auto answered = desk.broker.wait_for(
        "submitted", [](const json::Value& record) { return stand_in::number_in(record, "box") == 42u; });
    EXPECT_TRUE(answered) << desk.compositor.log();

    // A plain resize is no box: later frames answer none of the numbered ones.
    ASSERT_TRUE(desk.broker.configure(std::uint32_t(*surface), 700, 500));
    EXPECT_TRUE(client.shows(".configure(700, 500,")) << client.trace();
    desk.compositor.stop();
}

TEST(ConfigureProgram, ThePagesBoundsStatesCloseAndSpawnAreCarriedOut) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    Desktop desk(std::move(started).value());
    ASSERT_TRUE(desk.page && desk.page->valid()) << desk.compositor.log();

    TempFolder out;
    TracedClient client(desk.compositor.client_environment(), out.at("client"));
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(line_of(*desk.page, "app_appeared")) << desk.compositor.log();
    ChromePage& page = *desk.page;

    // Shown nowhere: the window is suspended; shown again: it is not.
    page.say(R"({"type":"set_app_bounds","app_id":"app-1","position":[10,10],"size":[0,300]})");
    const auto hidden = line_of(page, "app_suspended");
    ASSERT_TRUE(hidden) << desk.compositor.log();
    EXPECT_NE(hidden->find(R"("suspended":true)"), std::string::npos) << *hidden;
    page.say(R"({"type":"set_app_bounds","app_id":"app-1","position":[10,10],"size":[400,300]})");
    const auto shown = line_of(page, "app_suspended");
    ASSERT_TRUE(shown) << desk.compositor.log();
    EXPECT_NE(shown->find(R"("suspended":false)"), std::string::npos) << *shown;

    // Maximized is state 1: one 32-bit value in the configure's states.
    page.say(R"({"type":"system_request","id":7,"request":{"call":"set_window_states","app_id":"app-1","states":["maximized"]}})");
    EXPECT_TRUE(client.shows("array[4])")) << client.trace() << desk.compositor.log();

    page.say(R"({"type":"close_app","app_id":"app-1"})");
    EXPECT_TRUE(client.shows(".close()")) << client.trace() << desk.compositor.log();
    page.say(R"({"type":"close_app","app_id":"app-9"})");
    EXPECT_TRUE(desk.compositor.log_shows("close: a window with no toplevel")) << desk.compositor.log();

    const std::string spawned = out.at("spawned");
    page.say(R"({"type":"spawn","command":["/usr/bin/touch",")" + spawned + R"("]})");
    EXPECT_TRUE(appears(spawned)) << desk.compositor.log();
    desk.compositor.stop();
}

// The chrome's toplevel is configured at the whole desktop's size (1280 by 800 without a
// configuration); an app's first configure leaves the size to the client.
TEST(ConfigureProgram, TheChromeStartsAtTheDesktopsSizeAndAnAppAtItsOwn) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();

    TempFolder out;
    TracedClient chrome(compositor.client_environment("wayland-1-chrome"), out.at("chrome"));
    TracedClient app(compositor.client_environment(), out.at("app"));
    ASSERT_TRUE(chrome.started() && app.started());
    EXPECT_TRUE(chrome.shows(".configure(1280, 800,")) << chrome.trace() << compositor.log();
    EXPECT_TRUE(app.shows(".configure(0, 0,")) << app.trace() << compositor.log();
    compositor.stop();
}

// Three sizes in a row for a client that answers none: the first goes out at once, the
// newest half a second later, and the one between never.
TEST(ConfigureProgram, AClientThatDoesNotAnswerGetsTheNewestSizeHalfASecondLater) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    Desktop desk(std::move(started).value());
    ASSERT_TRUE(desk.page && desk.page->valid()) << desk.compositor.log();

    TempFolder out;
    WindowClient client(desk.compositor.client_environment(), "silent", out.at("client"));
    ASSERT_TRUE(client.started());
    const auto first = desk.broker.wait_for("submitted");
    ASSERT_TRUE(first) << desk.compositor.log();
    const auto surface = std::uint32_t(stand_in::number_in(*first, "surface").value_or(0));
    ASSERT_TRUE(client.shows("configure 640 480\n")) << client.output();

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk.broker.configure_box(surface, 800, 600, 1.0, 1));
    ASSERT_TRUE(desk.broker.configure_box(surface, 900, 700, 1.0, 2));
    ASSERT_TRUE(desk.broker.configure_box(surface, 1000, 800, 1.0, 3));
    EXPECT_TRUE(client.shows("configure 800 600\n")) << client.output();
    EXPECT_TRUE(client.shows("configure 1000 800\n")) << client.output() << desk.compositor.log();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(450));
    EXPECT_TRUE(desk.compositor.log_shows("a client did not answer its last resize in time"));
    EXPECT_EQ(client.output().find("configure 900 700"), std::string::npos) << client.output();
    desk.compositor.stop();
}

// With the shell's ratio at 2, the engine's configures without a scale of their own are in
// pixels of it: the first 640 by 480 and a later 1000 by 800 reach the client halved.
TEST(ConfigureProgram, AnEngineConfigureWithoutAScaleUsesTheShellsRatio) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    Desktop desk(std::move(started).value());
    ASSERT_TRUE(desk.page && desk.page->valid()) << desk.compositor.log();
    desk.page->say(R"({"type":"set_device_pixel_ratio","ratio":2})");
    ASSERT_TRUE(desk.compositor.log_shows("the shell's device pixel ratio")) << desk.compositor.log();

    TempFolder out;
    WindowClient client(desk.compositor.client_environment(), "silent", out.at("client"));
    ASSERT_TRUE(client.started());
    const auto first = desk.broker.wait_for("submitted");
    ASSERT_TRUE(first) << desk.compositor.log();
    const auto surface = std::uint32_t(stand_in::number_in(*first, "surface").value_or(0));
    EXPECT_TRUE(client.shows("configure 320 240\n")) << client.output();
    ASSERT_TRUE(desk.broker.configure(surface, 1000, 800));
    EXPECT_TRUE(client.shows("configure 500 400\n")) << client.output() << desk.compositor.log();
    desk.compositor.stop();
}

// A window the shell shows nowhere is told it is suspended, and told it no longer is once it
// is shown again.
TEST(ConfigureProgram, AHiddenWindowIsSuspendedUntilItIsShownAgain) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    Desktop desk(std::move(started).value());
    ASSERT_TRUE(desk.page && desk.page->valid()) << desk.compositor.log();

    TempFolder out;
    WindowClient client(desk.compositor.client_environment(), "states", out.at("client"));
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(line_of(*desk.page, "app_appeared")) << desk.compositor.log();
    EXPECT_FALSE(testing::has(client.output(), "suspended")) << client.output();
    desk.page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[10,10],"size":[0,300]})");
    ASSERT_TRUE(client.shows("suspended\n")) << client.output() << desk.compositor.log();
    desk.page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[10,10],"size":[400,300]})");
    EXPECT_TRUE(client.shows("suspended\nconfigure")) << client.output();
    // The states of that configure may still be on their way after its first line.
    std::string printed;
    testing::eventually([&] {
        printed = client.output();
        return printed.find("awake\n", printed.find("suspended\n")) != std::string::npos;
    });
    EXPECT_NE(printed.find("awake\n", printed.find("suspended\n")), std::string::npos) << printed;
    desk.compositor.stop();
}

// A fullscreen request names the display of the output the client gave.
TEST(ConfigureProgram, AFullscreenRequestNamesTheClientsOutput) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    TempFolder out;
    WindowClient client(compositor.client_environment(), "fullscreen", out.at("client"));
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.shows("asked")) << client.output() << compositor.log();
    EXPECT_TRUE(compositor.log_shows(R"(Fullscreen { display: Some("velmora-0") })")) << compositor.log();
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
