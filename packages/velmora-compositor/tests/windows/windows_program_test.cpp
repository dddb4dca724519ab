// A client's window through the whole compositor: a shared-memory client drawing frame after
// frame against the stand-in engine with memory frames is announced to the shell page, its
// pixels reach the engine, its buffers come back to it, and its end is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/engine_compositor.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::ChromePage;
using testing::line_of;
using testing::drawing_client;
using testing::RunningCompositor;
using testing::TempFolder;

TEST(WindowsProgram, ASharedMemoryClientDrawsThroughTheEngineAndItsEndIsTold) {
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    auto& broker = started.value();
    TempFolder folder;
    RunningCompositor compositor(folder);
    testing::start_on_engine(compositor, broker);
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();

    TempFolder out;
    const std::string output = out.at("client-output");
    const pid_t client = drawing_client(compositor.client_environment(), output);
    ASSERT_GT(client, 0);

    const auto appeared = line_of(page, "app_appeared");
    ASSERT_TRUE(appeared) << compositor.log();
    EXPECT_NE(appeared->find(R"("app_id":"app-1")"), std::string::npos) << *appeared;
    const auto drawn = broker.wait_for("submitted", [](const json::Value& record) {
        return stand_in::number_in(record, "first_pixel").has_value();
    });
    ASSERT_TRUE(drawn) << compositor.log();

    // With two buffers, more frames than that mean its buffers came back.
    EXPECT_TRUE(testing::eventually([&] { return broker.records("submitted").size() > 10; })) << compositor.log();
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, WNOHANG), 0) << testing::contents(output);
    ::kill(client, SIGINT);
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFEXITED(status)) << testing::contents(output);
    EXPECT_EQ(testing::contents(output).find("Both buffers busy"), std::string::npos) << testing::contents(output);
    EXPECT_GT(broker.records("submitted").size(), 10u);

    const auto closed = line_of(page, "app_closed");
    ASSERT_TRUE(closed) << compositor.log();
    EXPECT_NE(closed->find(R"("app_id":"app-1")"), std::string::npos) << *closed;
    compositor.stop();
}

// The chrome's socket carries the chrome's own toplevel: it is never a window of the desktop,
// so the first application window is still app-1.
TEST(WindowsProgram, TheChromesToplevelIsNoWindow) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    const std::string marker = "the chrome connects here (WAYLAND_DISPLAY) display=\"";
    const std::string log = compositor.log();
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string chrome_display = log.substr(at + marker.size(), log.find('"', at + marker.size()) - at - marker.size());
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();

    TempFolder out;
    const pid_t chrome = drawing_client(compositor.client_environment(chrome_display), out.at("chrome-output"));
    ASSERT_GT(chrome, 0);
    ASSERT_TRUE(compositor.log_shows("the chrome mapped its toplevel")) << compositor.log();
    const pid_t app = drawing_client(compositor.client_environment(), out.at("app-output"));
    ASSERT_GT(app, 0);
    const auto appeared = line_of(page, "app_appeared");
    ::kill(chrome, SIGINT);
    ::kill(app, SIGINT);
    int status = 0;
    ::waitpid(chrome, &status, 0);
    ::waitpid(app, &status, 0);
    ASSERT_TRUE(appeared) << compositor.log();
    EXPECT_NE(appeared->find(R"("app_id":"app-1")"), std::string::npos) << *appeared;
    EXPECT_NE(appeared->find("\"pid\":" + std::to_string(app)), std::string::npos) << *appeared;
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
