// Frames through the compositor: how long from a client's wl_surface.commit until the engine
// hears the frame's submission (a drawing client of our own against velmora-compositor and
// the stand-in engine, both stamping the monotonic clock every process shares), and how many
// frames per second weston-simple-shm draws under velmora beside the same client under
// weston's headless backend. The stand-in engine reports every frame as shown at once, so
// under velmora the client draws as fast as the frame path goes, while weston paces it by the
// refresh of its headless output.
#include "bench_support.hpp"
#include "frames_bench.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/invariant.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::bench {

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr int drawn_frames = 600;
constexpr int warm_up_frames = 20;
constexpr auto fps_run = 5s;

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-frames-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        path_ = pattern;
        ::chmod(path_.c_str(), 0700);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string at(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

std::string contents_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A started program writing to `output`; ended with SIGTERM (then SIGKILL) and reaped.
class Program {
public:
    Program(std::vector<std::string> argv, std::vector<std::string> env, const std::string& output) {
        std::vector<char*> args;
        for (auto& text : argv) args.push_back(text.data());
        args.push_back(nullptr);
        std::vector<char*> envs;
        for (auto& text : env) envs.push_back(text.data());
        envs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { end(); }

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Waits for it to end by itself; false when it had not within the limit.
    bool wait_for_end(std::chrono::seconds limit) {
        const auto until = steady_clock::now() + limit;
        while (running() && steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return !running();
    }
    void end(int signal = SIGTERM) {
        if (!running()) return;
        ::kill(pid_, signal);
        if (!wait_for_end(5s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
        }
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

bool appears(const std::string& path, std::chrono::seconds limit) {
    const auto until = steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// velmora-compositor with the stand-in engine at `broker`, drawing in memory frames.
std::unique_ptr<Program> velmora_at(const Folder& runtime, const stand_in::EngineBroker& broker) {
    std::filesystem::create_directory(runtime.at("home"));
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + runtime.at("home"), "PATH=/usr/bin:/bin",
                                 "LD_LIBRARY_PATH=" +
                                     stand_in::engine_library_dir(stand_in::EngineLibrary::Full).string()};
    auto program = std::make_unique<Program>(
        std::vector<std::string>{VELMORA_COMPOSITOR_PROGRAM, "--chrome-socket", runtime.at("chrome.sock"), "--session",
                                 runtime.at("session.json"), "--engine-socket", broker.socket().string(),
                                 "--software-compositing", "yes"},
        env, runtime.at("compositor.log"));
    if (!appears(runtime.at("session.json"), 10s)) return nullptr;
    return program;
}

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One line from a thread to another over a Unix stream socket, stamped on the shared clock:
// the hop a frame's submission takes to the engine, with nothing else on it.
std::vector<std::int64_t> bare_hops() {
    constexpr int hops = 2000;
    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair can be made");
    std::vector<std::int64_t> samples;
    samples.reserve(hops);
    std::thread answering([&] {
        std::int64_t sent = 0;
        for (int i = 0; i < hops; ++i) {
            if (::read(ends[1], &sent, sizeof sent) != sizeof sent) break;
            samples.push_back(monotonic_ns() - sent);
            const char ack = 1;
            if (::write(ends[1], &ack, 1) != 1) break;
        }
    });
    for (int i = 0; i < hops; ++i) {
        const std::int64_t now = monotonic_ns();
        char ack = 0;
        if (::write(ends[0], &now, sizeof now) != sizeof now || ::read(ends[0], &ack, 1) != 1) break;
    }
    answering.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return samples;
}

void commit_to_submit() {
    std::printf("commit to the engine's submit, %d frames   p50 us   p99 us\n", drawn_frames - warm_up_frames);
    auto broker = stand_in::EngineBroker::start();
    if (!broker) {
        std::printf("  skipped: no stand-in broker: %s\n", broker.error().c_str());
        return;
    }
    Folder runtime;
    auto compositor = velmora_at(runtime, *broker);
    if (!compositor) {
        std::printf("  skipped: velmora-compositor did not start: %s\n", contents_of(runtime.at("compositor.log")).c_str());
        return;
    }
    Program client({VELMORA_TEST_CLIENT, "draw", std::to_string(drawn_frames)},
                   {"XDG_RUNTIME_DIR=" + runtime.path(), "WAYLAND_DISPLAY=wayland-1"}, runtime.at("client.out"));
    if (!client.wait_for_end(60s)) {
        std::printf("  skipped: the drawing client did not finish\n");
        return;
    }
    std::vector<std::uint64_t> commits;
    std::istringstream lines(contents_of(runtime.at("client.out")));
    std::string word;
    int n = 0;
    std::uint64_t at = 0;
    while (lines >> word >> n >> at)
        if (word == "commit") commits.push_back(at);
    broker->wait_for("submitted", [&](const json::Value&) { return broker->records("submitted").size() >= commits.size(); },
                     5s);
    const auto submitted = broker->records("submitted");
    // Ours: from the client's commit until the compositor calls the engine library; the
    // stand-in's: its own work on the frame (a checksum of every pixel) and its hop to the broker.
    std::vector<std::int64_t> whole, ours, theirs;
    for (std::size_t i = warm_up_frames; i < commits.size() && i < submitted.size(); ++i) {
        const auto heard = stand_in::number_in(submitted[i], "at_ns");
        const auto called = stand_in::number_in(submitted[i], "called_ns");
        if (!heard || !called) continue;
        whole.push_back(std::int64_t(*heard) - std::int64_t(commits[i]));
        ours.push_back(std::int64_t(*called) - std::int64_t(commits[i]));
        theirs.push_back(std::int64_t(*heard) - std::int64_t(*called));
    }
    if (whole.empty()) {
        std::printf("  skipped: %zu commits, %zu submissions\n", commits.size(), submitted.size());
        return;
    }
    const auto row = [](const char* label, std::vector<std::int64_t> samples) {
        std::sort(samples.begin(), samples.end());
        std::printf("  %-40s %8.1f %8.1f\n", label, double(percentile(samples, 0.5)) / 1e3,
                    double(percentile(samples, 0.99)) / 1e3);
    };
    row("client commit -> stand-in engine", whole);
    row("  ours: commit -> engine library call", ours);
    row("  stand-in: its work and hop to broker", theirs);
    row("bare hop: unix socket, thread to thread", bare_hops());
}

// Frames per second of weston-simple-shm on the display: its commits, as the client library
// logs them, over the run after its first second.
std::optional<double> simple_shm_fps(const Folder& runtime, const std::string& display) {
    const std::string output = runtime.at("simple-shm-" + display + ".out");
    Program client({"weston-simple-shm"}, {"XDG_RUNTIME_DIR=" + runtime.path(), "WAYLAND_DISPLAY=" + display,
                                           "WAYLAND_DEBUG=client", "PATH=/usr/bin:/bin"},
                   output);
    if (!client.started()) return std::nullopt;
    std::this_thread::sleep_for(fps_run);
    client.end(SIGINT);
    // Lines look like "[1234567.890]  -> wl_surface@3.commit()"; the stamp is in milliseconds.
    std::vector<double> stamps;
    std::istringstream lines(contents_of(output));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("wl_surface@") == std::string::npos || line.find(".commit()") == std::string::npos) continue;
        const auto close = line.find(']');
        if (!line.starts_with("[") || close == std::string::npos) continue;
        stamps.push_back(std::strtod(line.substr(1, close - 1).c_str(), nullptr));
    }
    if (stamps.size() < 3) return std::nullopt;
    const double from = stamps.front() + 1000.0;
    const auto first = std::find_if(stamps.begin(), stamps.end(), [&](double stamp) { return stamp >= from; });
    if (first == stamps.end() || stamps.back() <= *first) return std::nullopt;
    return double(stamps.end() - first - 1) * 1000.0 / (stamps.back() - *first);
}

void simple_shm_beside_weston() {
    std::printf("\nweston-simple-shm, %lld s each                  frames/s\n", static_cast<long long>(fps_run.count()));
    {
        auto broker = stand_in::EngineBroker::start();
        Folder runtime;
        std::unique_ptr<Program> compositor = broker ? velmora_at(runtime, *broker) : nullptr;
        const auto fps = compositor ? simple_shm_fps(runtime, "wayland-1") : std::nullopt;
        if (fps) {
            std::printf("  %-40s %8.1f\n", "velmora, stand-in engine (no refresh)", *fps);
        } else {
            std::printf("  %-40s skipped\n", "velmora, stand-in engine (no refresh)");
        }
    }
    Folder runtime;
    Program weston({"weston", "--backend=headless-backend.so", "--socket=wayland-bench", "--idle-time=0"},
                   {"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + runtime.path(), "PATH=/usr/bin:/bin"},
                   runtime.at("weston.log"));
    const auto fps = weston.started() && appears(runtime.at("wayland-bench"), 10s)
                         ? simple_shm_fps(runtime, "wayland-bench")
                         : std::nullopt;
    if (fps) {
        std::printf("  %-40s %8.1f\n", "weston headless (paced by its refresh)", *fps);
    } else {
        std::printf("  %-40s skipped\n", "weston headless (paced by its refresh)");
    }
}

}  // namespace

void frames_table() {
    std::printf("\n");
    commit_to_submit();
    simple_shm_beside_weston();
}

}  // namespace velmora::bench
