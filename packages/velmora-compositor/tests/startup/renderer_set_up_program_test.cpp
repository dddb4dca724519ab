// EGL's set-up runs beside start-up: the compositor serves clients, and their frames reach the
// engine, while EGL is still being set up. A stand-in EGL vendor holds the set-up until the
// test lets it go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/engine_compositor.hpp"
#include "support/running_compositor.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::RunningCompositor;
using testing::TempFolder;

TEST(RendererSetUp, ClientsAreServedAndTheirFramesReachTheEngineWhileEglIsStillBeingSetUp) {
    // With a DRM device start-up waits for the renderer: the dmabuf global is made from its answer.
    if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has a DRM device";
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    auto& broker = started.value();
    TempFolder folder;
    const std::string gate = folder.at("egl-gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    RunningCompositor compositor(folder);
    compositor.start({"--engine-socket", broker.socket().string(), "--software-compositing", "yes"},
                     {testing::engine_library_path(), std::string("__EGL_VENDOR_LIBRARY_FILENAMES=") + VELMORA_GATED_EGL,
                      "VELMORA_TEST_EGL_GATE=" + gate});
    ASSERT_TRUE(compositor.session_appeared()) << compositor.log();

    TempFolder out;
    const std::string output = out.at("client-output");
    const pid_t client = testing::drawing_client(compositor.client_environment(), output);
    ASSERT_GT(client, 0);
    const auto drawn = broker.wait_for("submitted", [](const json::Value& record) {
        return stand_in::number_in(record, "first_pixel").has_value();
    });
    EXPECT_TRUE(drawn) << compositor.log() << testing::contents(output);

    // A writer gets in only while the set-up waits at the gate, and lets it go.
    const int opened = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(opened, 0) << "EGL's set-up was no longer held";
    if (opened >= 0) ::close(opened);
    EXPECT_TRUE(compositor.log_shows("the renderer's set-up has ended")) << compositor.log();
    EXPECT_TRUE(compositor.log_shows("no EGL renderer: serving wl_shm clients only")) << compositor.log();
    const std::size_t shown = broker.records("submitted").size();
    EXPECT_TRUE(testing::eventually([&] { return broker.records("submitted").size() > shown; }))
        << "frames go on once the set-up has ended";

    ::kill(client, SIGINT);
    int status = 0;
    ::waitpid(client, &status, 0);
    compositor.stop();
}

}  // namespace
}  // namespace velmora::compositor
