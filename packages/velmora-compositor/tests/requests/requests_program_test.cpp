// The shell page's requests on the running compositor: a locked desk refuses what the shell
// asks for and what it forwards while the requests the lock screen itself needs go on, and the
// services' requests reach their services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::line_of;
using testing::drawing_client;
using testing::RunningCompositor;
using testing::TempFolder;
using testing::type_of;

// Counts occurrences that do not overlap, since each search resumes after the whole match: "aaaa"
// holds "aa" twice.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

TEST(RequestsProgram, ALockedDeskRefusesWhatTheShellAsksAndForwardsAndKeepsTheRest) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();

    TempFolder out;
    const pid_t client = drawing_client(compositor.client_environment(), out.at("client-output"));
    ASSERT_GT(client, 0);
    // The client's window is up before the lock, so the refused requests have a real window to aim
    // at.
    ASSERT_TRUE(line_of(page, "app_appeared")) << compositor.log();

    page.say(R"({"type":"lock"})");
    EXPECT_EQ(line_of(page, "locked"), R"({"type":"locked","locked":true})");

    // Four requests the shell asks for (close, spawn, clipboard, portal answer) and three it
    // forwards to the client (motion, button, key); the counts of 4 and 3 below match these.
    const std::string spawned = out.at("spawned");
    page.say(R"({"type":"close_app","app_id":"app-1"})");
    page.say(R"({"type":"spawn","command":["touch",")" + spawned + R"("]})");
    page.say(R"({"type":"copy_clipboard_entry","entry":1})");
    page.say(R"({"type":"answer_portal_request","id":3,"answer":{"kind":"canceled"}})");
    page.say(R"({"type":"pointer_motion","app_id":"app-1","x":5.0,"y":5.0,"moved":true})");
    page.say(R"({"type":"pointer_button","app_id":"app-1","button":272,"pressed":true})");
    page.say(R"({"type":"key","app_id":"app-1","keycode":30,"pressed":true})");

    // What the lock screen needs goes on.
    page.say(R"({"type":"set_app_bounds","app_id":"app-1","position":[10.0,10.0],"size":[300.0,200.0]})");
    page.say(R"({"type":"focus_app","app_id":"app-1"})");
    page.say(R"({"type":"set_desktop_size","size":[1000,700]})");
    page.say(R"({"type":"activity"})");
    page.say(R"({"type":"lock"})");
    page.say(R"({"type":"unlock","passphrase":"correct horse"})");
    // The new desktop size is carried out despite the lock, and the displays message shows it.
    const auto displays = line_of(page, "displays");
    ASSERT_TRUE(displays) << compositor.log();
    EXPECT_NE(displays->find("[1000,700]"), std::string::npos) << *displays;
    // The passphrase could not be checked here, so the desk stays locked for everything said
    // before the unlock.
    ASSERT_TRUE(compositor.log_shows("this desktop could not check a passphrase, so it stays locked")) << compositor.log();

    const std::string log = compositor.log();
    // Each refused request logs its refusal once.
    EXPECT_EQ(count(log, "this desktop is locked; what the shell asked for is not done"), 4u) << log;
    EXPECT_EQ(count(log, "this desktop is locked; what the shell forwarded reaches no client"), 3u) << log;
    EXPECT_NE(log.find("checking a passphrase; the desk stays locked meanwhile"), std::string::npos) << log;
    // The passphrase itself never reaches the log.
    EXPECT_EQ(log.find("correct horse"), std::string::npos);
    // Focus is among the requests that go on while the desk is locked.
    EXPECT_NE(log.find("keyboard focus -> client app_id=\"app-1\""), std::string::npos) << log;
    // None of the refused requests left a trace of being carried out.
    for (const char* refused : {"request=close_app", "request=spawn", "pointer button -> client"})
        EXPECT_EQ(log.find(refused), std::string::npos) << refused;

    // The window is still open and nothing was started: the unlock's answer above came after
    // the refused requests were handled, so none of them can still reach the client or spawn.
    int status = 0;
    // WNOHANG makes waitpid return 0 while the client is still running.
    EXPECT_EQ(::waitpid(client, &status, WNOHANG), 0);
    EXPECT_FALSE(std::filesystem::exists(spawned));
    for (const auto& line : page.lines_until_quiet()) EXPECT_NE(type_of(line), "app_closed") << line;

    ::kill(client, SIGINT);
    ::waitpid(client, &status, 0);
    compositor.stop();
}

TEST(RequestsProgram, AnswersToNoDialogAndRequestsForServicesNotRunningAreDropped) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();

    // Id 9 names no waiting portal request, so the answer is dropped and the log gives that
    // reason.
    page.say(R"({"type":"answer_portal_request","id":9,"answer":{"kind":"canceled"}})");
    EXPECT_TRUE(compositor.log_shows("a portal answer was dropped id=9 why=no portal request is waiting under this id"))
        << compositor.log();
    // A stop for id 4 is dropped as belonging to a session that has ended.
    page.say(R"({"type":"answer_portal_request","id":4,"answer":{"kind":"stop"}})");
    EXPECT_TRUE(compositor.log_shows("a stop came for a session that has ended id=4")) << compositor.log();
    // Without a session bus the notification server gave up, saying so once; what is posted to
    // it is dropped.
    page.say(R"({"type":"dismiss_notifications","ids":[1,2]})");
    EXPECT_TRUE(compositor.log_shows("this desktop is not the notification server")) << compositor.log();
    // The dropped requests leave the compositor running.
    EXPECT_TRUE(compositor.running());
    compositor.stop();
}

TEST(RequestsProgram, ADesktopSizeThatCannotBeLaidOutLeavesTheDesktopAsItWas) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();

    // A ratio of 2 doubles every coordinate, and the displays line shows it took effect before the
    // sizes are tried.
    page.say(R"({"type":"set_device_pixel_ratio","ratio":2.0})");
    ASSERT_TRUE(line_of(page, "displays")) << compositor.log();
    // Not positive, or past a coordinate once doubled.
    for (const char* size : {"[-1,600]", "[600,0]", "[1280,1073741824]", "[1e300,1e300]", "[-1e300,600]"})
        page.say(std::string(R"({"type":"set_desktop_size","size":)") + size + "}");
    ASSERT_TRUE(compositor.log_shows("refusing a desktop size that cannot be laid out width=-2147483648"))
        << compositor.log();
    // No refused size produced a displays message.
    for (const auto& line : page.lines_until_quiet()) EXPECT_NE(type_of(line), "displays") << line;
    EXPECT_TRUE(compositor.running());
    const std::string info = testing::run_program({"wayland-info"}, compositor.client_environment()).output;
    // The output still reports 2560 by 1600 pixels, so none of the refused sizes was laid out.
    EXPECT_NE(info.find("width: 2560 px, height: 1600 px"), std::string::npos) << info;
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
