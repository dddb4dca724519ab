// A window's wishes through the whole compositor: a client launched by the shell uses the
// activation token it was started with, asks to draw its own frame and names an anchor; the
// compositor tells it that the server side draws the frame and tells the shell the rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

// The lines the page got within the time limit, until one of type `until`.
std::vector<std::string> lines_until(ChromePage& page, const std::string& until,
                                     std::chrono::seconds limit = velmora::testing::patience) {
    // Polls in 500 ms slices so the deadline is checked even while the page is silent. The line of
    // type until is kept and ends the loop; if none comes, whatever arrived within the limit is
    // returned.
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto line = page.line(std::chrono::milliseconds(500));
        if (!line) continue;
        lines.push_back(*line);
        if (testing::type_of(*line) == until) break;
    }
    return lines;
}

// A substring match on any line, so a test can look for one field of a JSON message.
bool holds(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The client's output once it wrote `line`.
std::string client_output(const std::string& path, const std::string& line = "drawn") {
    // The result of eventually is ignored: on timeout the output so far is returned and the
    // caller's checks report it. Requiring the newline keeps a half-written line from counting.
    testing::eventually([&] { return testing::contents(path).find(line + "\n") != std::string::npos; });
    return testing::contents(path);
}

class ActivationProgram : public ::testing::Test {
protected:
    // The activation client in this mode, as a client of the apps' display.
    pid_t client(const std::string& output, const std::string& how) {
        // The client takes its output file and its mode as its two arguments.
        std::vector<std::string> argv{VELMORA_ACTIVATION_CLIENT, output, how};
        return testing::spawn_program(std::move(argv), compositor.client_environment());
    }

    void SetUp() override {
        testing::adopt_orphans();
        compositor.start({});
        ASSERT_TRUE(compositor.published()) << compositor.log();
        shell.emplace(compositor.chrome_socket());
        ASSERT_TRUE(shell->valid());
        shell->greet_as_a_shell();
    }

    TempFolder folder;
    RunningCompositor compositor{folder};
    std::optional<ChromePage> shell;
    TempFolder out;
};

TEST_F(ActivationProgram, ALaunchedClientsTokenFocusesItsWindowWhichTheShellFrames) {
    const std::string output = out.at("client");
    // The shell asks the compositor to spawn the client, so it starts with an activation token in
    // its environment, as the "token-from-env" line checks.
    shell->say(R"({"type":"spawn","command":[")" + std::string(VELMORA_ACTIVATION_CLIENT) + R"(",")" + output +
             R"(","launched"]})");
    const auto lines = lines_until(*shell, "focus_requested");
    const std::string heard = client_output(output);
    compositor.stop();

    EXPECT_TRUE(holds(lines, R"("type":"app_appeared","app_id":"app-1")")) << compositor.log();
    EXPECT_TRUE(holds(lines, R"("client_frame":true)")) << "it asked to draw its own frame";
    EXPECT_TRUE(holds(lines, R"({"type":"app_anchored","app_id":"app-1","anchor":"dock:left"})"));
    EXPECT_TRUE(holds(lines, R"({"type":"focus_requested","app_id":"app-1"})")) << compositor.log();
    EXPECT_FALSE(holds(lines, "app_urgent"));
    EXPECT_NE(compositor.log().find(R"(surface exported app_id=Some("app-1"))"), std::string::npos)
        << "its handle names its window";

    // The token is 32 alphanumerics and the exported handle 32 hex digits; "decoration 2" is the
    // server-side mode, and mode 1 must never be sent.
    EXPECT_TRUE(std::regex_search(heard, std::regex("token-from-env [A-Za-z0-9]{32}\n"))) << heard;
    EXPECT_TRUE(std::regex_search(heard, std::regex("handle [0-9a-f]{32}\n"))) << heard;
    EXPECT_NE(heard.find("decoration 2\n"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("decoration 1\n"), std::string::npos) << "the server side always draws: " << heard;
}

// In own-token mode the token names no input, so the compositor drops the focus request and only
// marks the window urgent.
TEST_F(ActivationProgram, AClientsOwnTokenThatNamesNoInputOnlyMarksItsWindowUrgent) {
    const std::string output = out.at("client");
    const pid_t pid = client(output, "own-token");
    ASSERT_GT(pid, 0);
    const auto lines = lines_until(*shell, "app_urgent");
    const std::string heard = client_output(output);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);

    EXPECT_TRUE(holds(lines, R"({"type":"app_urgent","app_id":"app-1","urgent":true})")) << compositor.log();
    EXPECT_FALSE(holds(lines, "focus_requested"));
    EXPECT_TRUE(compositor.log_shows("focus request from before the keyboard last moved -> dropped")) << heard;
    compositor.stop();
}

TEST_F(ActivationProgram, AClientsOwnTokenNamingAKeyPressItGotFocusesItsWindow) {
    const std::string output = out.at("client");
    const pid_t pid = client(output, "key-token");
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(lines_until(*shell, "app_appeared").empty());
    // Waiting for this line ensures the client is ready before the key press, so its token can
    // name a press it received.
    ASSERT_NE(client_output(output, "waiting for a key").find("waiting for a key"), std::string::npos);
    shell->say(R"({"type":"focus_app","app_id":"app-1"})");
    shell->say(R"({"type":"key","app_id":"","keycode":30,"pressed":true})");
    const auto lines = lines_until(*shell, "focus_requested");
    const std::string heard = client_output(output);
    // The key is released afterwards so it is not left held when the client is killed.
    shell->say(R"({"type":"key","app_id":"","keycode":30,"pressed":false})");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);

    EXPECT_TRUE(holds(lines, R"({"type":"focus_requested","app_id":"app-1"})")) << heard << compositor.log();
    EXPECT_FALSE(holds(lines, "app_urgent"));
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
