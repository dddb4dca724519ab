// The casts the environment asks for at start-up, end to end: the compositor with the test
// pattern and no engine casts its display to a real PipeWire daemon, and a real consumer
// reads the frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "casting/pipewire_daemon.hpp"
#include "support/engine_compositor.hpp"
#include "support/running_compositor.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::testing {
namespace {

// The daemon's folder, where the compositor's libpipewire looks for its socket.
std::string pipewire_folder(const PipewireDaemon& daemon) {
    for (const std::string& variable : daemon.environment())
        if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0) return variable.substr(16);
    return {};
}

// The daemon's peers, with the programs on the path.
std::vector<std::string> peer_environment(const PipewireDaemon& daemon) {
    auto environment = daemon.environment();
    environment.push_back("PATH=/usr/bin:/bin");
    return environment;
}

// The frames a consumer reads from the node: the bytes it wrote, all of them in `format`.
std::vector<char> consumed(const PipewireDaemon& daemon, const std::string& node, const std::string& path) {
    const Ran read = run_program({"gst-launch-1.0", "-q", "pipewiresrc", "path=" + node, "num-buffers=5", "!",
                                  "video/x-raw,format=BGRx", "!", "filesink", "location=" + path},
                                 peer_environment(daemon));
    EXPECT_EQ(read.status, 0) << read.output;
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether every sampled pixel holds these bytes (colour channels only when `alpha` is none).
::testing::AssertionResult all_pixels(const std::vector<char>& bytes, std::array<std::uint8_t, 3> bgr,
                                      std::optional<std::uint8_t> alpha) {
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4 * 997) {
        bool same = true;
        for (std::size_t i = 0; i < 3; ++i) same = same && std::uint8_t(bytes[at + i]) == bgr[i];
        if (alpha) same = same && std::uint8_t(bytes[at + 3]) == *alpha;
        if (!same)
            return ::testing::AssertionFailure() << "byte " << at << " starts " << int(std::uint8_t(bytes[at])) << " "
                                                 << int(std::uint8_t(bytes[at + 1])) << " "
                                                 << int(std::uint8_t(bytes[at + 2])) << " "
                                                 << int(std::uint8_t(bytes[at + 3]));
    }
    if (bytes.empty()) return ::testing::AssertionFailure() << "no frames";
    return ::testing::AssertionSuccess();
}

bool tools_installed() { return PipewireDaemon::installed() && on_path("gst-launch-1.0") && on_path("pw-dump"); }

// Waits up to `seconds` for the log to match; the first group of the match.
std::optional<std::string> awaited(const RunningCompositor& compositor, const std::regex& pattern, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::smatch found;
        const std::string log = compositor.log();
        if (std::regex_search(log, found, pattern)) return found.size() > 1 ? found[1].str() : found[0].str();
        if (!compositor.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST(StartupCasts, TheTestPatternMonitorReachesAPipewireConsumer) {
    if (!tools_installed())
        GTEST_SKIP() << "pipewire, wireplumber and gstreamer's tools are needed";
    PipewireDaemon daemon;
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({}, {"VELMORA_CAST_TEST_PATTERN=", "VELMORA_CAST_MONITOR=velmora-0",
                          "PIPEWIRE_RUNTIME_DIR=" + pipewire_folder(daemon)});
    ASSERT_TRUE(compositor.log_shows("casting what VELMORA_CAST_MONITOR names")) << compositor.log();
    const auto node = awaited(compositor, std::regex(R"(VELMORA_CAST_MONITOR cast.*Ready \{ node: (\d+) \})"), 20);
    ASSERT_TRUE(node.has_value()) << compositor.log();

    const Ran dump = run_program({"pw-dump", *node}, peer_environment(daemon));
    EXPECT_NE(dump.output.find("\"node.name\": \"velmora-cast\""), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("\"media.class\": \"Video/Source\""), std::string::npos) << dump.output;

    const std::vector<char> bytes = consumed(daemon, *node, folder.at("frames"));
    EXPECT_EQ(bytes.size(), std::size_t(5) * 1280 * 800 * 4) << compositor.log();
    EXPECT_TRUE(all_pixels(bytes, {0x20, 0x40, 0x60}, 0xff));
    EXPECT_TRUE(awaited(compositor, std::regex(R"(VELMORA_CAST_MONITOR cast.*Ended\(ConsumerLeft\))"), 20))
        << compositor.log();
}

TEST(StartupCasts, WithoutPipewireTheCastSaysWhy) {
    TempFolder nowhere;
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({}, {"VELMORA_CAST_TEST_PATTERN=", "VELMORA_CAST_MONITOR=velmora-0",
                          "PIPEWIRE_RUNTIME_DIR=" + nowhere.path().string()});
    EXPECT_TRUE(awaited(compositor, std::regex("the cast did not start.*cannot connect to PipeWire: "), 20))
        << compositor.log();
    EXPECT_TRUE(compositor.running());
}

// The compositor's arguments on the stand-in engine, composing on the CPU.
std::vector<std::string> on_the_engine(const stand_in::EngineBroker& broker) {
    return {"--engine-socket", broker.socket().string(), "--software-compositing", "yes"};
}

// Its environment with the engine's library, pipewire's folder and the casts to start.
std::vector<std::string> casting_environment(const PipewireDaemon& daemon, std::vector<std::string> casts) {
    casts.push_back(engine_library_path());
    casts.push_back("PIPEWIRE_RUNTIME_DIR=" + pipewire_folder(daemon));
    return casts;
}

// A monitor cast on the stand-in engine, whose captures come every `pace` while the consumer
// reads: every frame the consumer gets is whole and shows the engine's colour.
void cast_engine_captures(std::chrono::milliseconds pace) {
    PipewireDaemon daemon;
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    auto& broker = started.value();
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start(on_the_engine(broker),
                     casting_environment(daemon, {"VELMORA_CAST_TEST_PATTERN=", "VELMORA_CAST_MONITOR=velmora-0"}));
    // The engine captures the display, not the test pattern.
    const auto capture = broker.wait_for("capture_started", {}, std::chrono::seconds(20));
    ASSERT_TRUE(capture) << compositor.log();
    EXPECT_EQ(stand_in::number_in(*capture, "width"), 1280u);
    const auto node = awaited(compositor, std::regex(R"(VELMORA_CAST_MONITOR cast.*Ready \{ node: (\d+) \})"), 20);
    ASSERT_TRUE(node.has_value()) << compositor.log();
    const auto handle = std::uint32_t(*stand_in::number_in(*capture, "capture"));
    std::atomic<bool> reading = true;
    std::thread engine([&] {
        while (reading) {
            (void)broker.capture_frame(handle, 1280, 800, 0xff0a141e);
            std::this_thread::sleep_for(pace);
        }
    });
    const std::vector<char> bytes = consumed(daemon, *node, folder.at("frames"));
    reading = false;
    engine.join();
    EXPECT_EQ(bytes.size(), std::size_t(5) * 1280 * 800 * 4) << compositor.log();
    EXPECT_TRUE(all_pixels(bytes, {0x1e, 0x14, 0x0a}, std::nullopt)) << compositor.log();
}

TEST(StartupCasts, AMonitorCastOnTheEngineShowsWhatTheEngineCaptured) {
    if (!tools_installed()) GTEST_SKIP() << "pipewire, wireplumber and gstreamer's tools are needed";
    cast_engine_captures(std::chrono::milliseconds(100));
}

// At a busy engine's pace the buffers turn over while the consumer still sets up.
TEST(StartupCasts, AMonitorCastOnAFastEngineGivesWholeFrames) {
    if (!tools_installed()) GTEST_SKIP() << "pipewire, wireplumber and gstreamer's tools are needed";
    cast_engine_captures(std::chrono::milliseconds(30));
}

TEST(StartupCasts, TheWindowNamedByItsTitleIsCastFromItsCommits) {
    if (!tools_installed() || !on_path("weston-simple-shm"))
        GTEST_SKIP() << "pipewire, wireplumber, gstreamer's tools and weston's clients are needed";
    PipewireDaemon daemon;
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start(on_the_engine(started.value()), casting_environment(daemon, {"VELMORA_CAST_WINDOW=simple-shm"}));
    ASSERT_TRUE(compositor.published()) << compositor.log();
    const pid_t client = drawing_client(compositor.client_environment(), folder.at("client"));
    ASSERT_TRUE(compositor.log_shows("casting the window VELMORA_CAST_WINDOW names")) << compositor.log();
    const auto node = awaited(compositor, std::regex(R"(VELMORA_CAST_WINDOW cast.*Ready \{ node: (\d+) \})"), 20);
    ASSERT_TRUE(node.has_value()) << compositor.log();
    const std::vector<char> bytes = consumed(daemon, *node, folder.at("frames"));
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
    EXPECT_EQ(bytes.size(), std::size_t(5) * 250 * 250 * 4) << compositor.log();
    // The client draws: the frames are not blank.
    EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
}

// A window cast before its only frame starts at 1×1; the frame resizes the stream, and the
// picture the window holds goes out at the new size although the window never draws again.
TEST(StartupCasts, AStillWindowIsSentAtItsSizeOnceTheResizedFormatSettles) {
    if (!tools_installed()) GTEST_SKIP() << "pipewire, wireplumber and gstreamer's tools are needed";
    PipewireDaemon daemon;
    auto started = stand_in::EngineBroker::start();
    ASSERT_TRUE(started) << started.error();
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start(on_the_engine(started.value()), casting_environment(daemon, {"VELMORA_CAST_WINDOW=window-client"}));
    ASSERT_TRUE(compositor.published()) << compositor.log();
    // The grey client names its window, and draws once only when told: the cast must stand
    // before the frame, however the machine orders the two. It stays while its input is open.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t client = spawn_client({VELMORA_WINDOW_CLIENT, "grey-when-told"}, compositor.client_environment(),
                                      folder.at("client"), input[0]);
    ::close(input[0]);
    std::optional<OwnedFd> keep_open(std::in_place, input[1]);
    ASSERT_GT(client, 0);
    const auto node = awaited(compositor, std::regex(R"(VELMORA_CAST_WINDOW cast.*Ready \{ node: (\d+) \})"), 20);
    ASSERT_TRUE(node.has_value()) << compositor.log();
    ASSERT_EQ(::write(keep_open->get(), "draw\n", 5), 5);
    ASSERT_TRUE(velmora::testing::eventually([&] { return contents(folder.at("client")).find("drew") != std::string::npos; }))
        << contents(folder.at("client"));

    // The consumer settles the stream at 1×1 first. pipewiresrc keeps the caps it first agreed,
    // so the frame's bytes tell its size.
    const std::string frames = folder.at("frames");
    const Ran read = run_program({"gst-launch-1.0", "-q", "pipewiresrc", "path=" + *node, "num-buffers=1", "!",
                                  "video/x-raw,format=BGRx", "!", "filesink", "location=" + frames},
                                 peer_environment(daemon));
    keep_open.reset();
    ::waitpid(client, nullptr, 0);
    EXPECT_EQ(read.status, 0) << read.output << compositor.log();
    EXPECT_TRUE(compositor.log_shows("a cast source changed size")) << compositor.log();
    std::ifstream file(frames, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), std::size_t(100) * 80 * 4) << compositor.log();
    EXPECT_TRUE(all_pixels(bytes, {0x80, 0x80, 0x80}, std::nullopt));
}

}  // namespace
}  // namespace velmora::compositor::testing
