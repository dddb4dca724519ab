// How long a key takes from the shell page's `key` line to the focused client's
// wl_keyboard.key event, through the running compositor program, beside one round trip of a
// line over a loopback TCP socket between two threads. The client stamps each key with
// CLOCK_MONOTONIC, which is the clock the page's send times are read from too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "program_support.hpp"
#include "velmora/invariant.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/thread.hpp"

namespace {

using velmora::bench::Child;
using velmora::bench::Lines;
using velmora::bench::connect_unix;
using velmora::bench::contents_of;
using velmora::bench::percentile;
using velmora::bench::string_in;
using velmora::bench::write_all;

using namespace std::chrono_literals;
using velmora::OwnedFd;

constexpr int key_rounds = 2000;
constexpr int socket_rounds = 20000;
constexpr int blocks = 10;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void print_latencies(const char* label, std::vector<std::int64_t> samples) {
    if (samples.empty()) {
        std::printf("  %-44s no samples\n", label);
        return;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("  %-44s %9.1f %9.1f\n", label, double(percentile(samples, 0.5)) / 1e3,
                double(percentile(samples, 0.99)) / 1e3);
}

std::string key_line(bool pressed) {
    return std::string(R"({"type":"key","app_id":"app-1","keycode":30,"pressed":)") + (pressed ? "true" : "false") +
           "}\n";
}

// The desktop with one focused client: the compositor program, the page's connection and the
// client, which prints each key it gets with its time of arrival.
class KeyPath {
public:
    explicit KeyPath(const std::string& folder)
        : runtime_(made(folder + "/runtime")),
          home_(made(folder + "/home")),
          session_(folder + "/session.json"),
          log_(folder + "/log"),
          compositor_({VELMORA_COMPOSITOR_PROGRAM, "--session", session_, "--chrome-socket", folder + "/chrome.sock"},
                      {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + home_, "PATH=/usr/bin:/bin"}, log_, false) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        std::string display;
        while (display.empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            display = string_in(contents_of(session_), "wayland_display");
        }
        if (!compositor_.started() || display.empty()) {
            std::fprintf(stderr, "the compositor did not publish its session\n");
            return;
        }
        page_ = connect_unix(folder + "/chrome.sock");
        if (!page_.valid() || !write_all(page_.get(), "{\"type\":\"hello\",\"protocol_version\":1}\n")) {
            std::fprintf(stderr, "no page connection\n");
            return;
        }
        told_.emplace(page_.get());
        client_.emplace(std::vector<std::string>{VELMORA_INPUT_CLIENT},
                        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + display}, log_,
                        true);
        heard_.emplace(client_->output());
        if (!told_->until("{\"type\":\"app_appeared\"")) {
            std::fprintf(stderr, "the client's window was not announced\n");
            return;
        }
        write_all(page_.get(), "{\"type\":\"focus_app\",\"app_id\":\"app-1\"}\n");
        if (!heard_->until("keyboard enter")) {
            std::fprintf(stderr, "the client did not get the keyboard\n");
            return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }

    // Presses and releases A `rounds` times; every event is one sample. False, with a reason on
    // standard error, when a key never arrived.
    bool measure(int rounds, std::vector<std::int64_t>& samples) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool pressed : {true, false}) {
                const std::int64_t sent = monotonic_ns();
                write_all(page_.get(), key_line(pressed));
                const auto line = heard_->until(pressed ? "key 30 1 " : "key 30 0 ");
                if (!line) {
                    std::fprintf(stderr, "a key never reached the client\n");
                    return false;
                }
                samples.push_back(std::stoll(line->substr(line->rfind(' ') + 1)) - sent);
            }
            // The page's own lines are read now and then, so that the compositor never waits on it.
            while (told_->next(0ms)) {
            }
        }
        return true;
    }

private:
    static std::string made(std::string folder) {
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        return folder;
    }

    std::string runtime_;
    std::string home_;
    std::string session_;
    std::string log_;
    Child compositor_;
    OwnedFd page_;
    std::optional<Lines> told_;
    std::optional<Child> client_;
    std::optional<Lines> heard_;
    bool ready_ = false;
};

// Echoes what comes on the listener's first connection until it closes.
void echo_on(const OwnedFd& listener) {
    OwnedFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    int on = 1;
    ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[256];
    for (;;) {
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
        if (got <= 0) return;
        if (!write_all(peer.get(), std::string_view(buffer, std::size_t(got)))) return;
    }
}

// A line over loopback TCP to an echoing thread, or process, and back. Between processes each
// hop also switches address spaces, as the key's hops into the compositor and the client do.
class LoopbackEcho {
public:
    explicit LoopbackEcho(bool across_processes) {
        OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        velmora::check(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener.get(), 1) == 0 &&
                           ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
                       "a loopback socket listens");
        if (across_processes) {
            echoer_ = ::fork();
            velmora::check(echoer_ >= 0, "the echoing process starts");
            if (echoer_ == 0) {
                echo_on(listener);
                ::_exit(0);
            }
        } else {
            auto spawned = velmora::Thread::spawn("echo", [listener = std::move(listener)] { echo_on(listener); });
            velmora::check(static_cast<bool>(spawned), "the echoing thread starts");
            echoing_.emplace(std::move(spawned).value());
        }
        socket_ = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        velmora::check(::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                       "the loopback socket takes a connection");
        int on = 1;
        ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    LoopbackEcho(const LoopbackEcho&) = delete;
    LoopbackEcho& operator=(const LoopbackEcho&) = delete;
    // Closing the connection ends the echo.
    ~LoopbackEcho() {
        socket_ = OwnedFd();
        if (echoing_) echoing_->join();
        if (echoer_ > 0) ::waitpid(echoer_, nullptr, 0);
    }

    void measure(int rounds, std::vector<std::int64_t>& samples) {
        const std::string line = key_line(true);
        char buffer[256];
        for (int round = 0; round < rounds; ++round) {
            const std::int64_t sent = monotonic_ns();
            write_all(socket_.get(), line);
            std::size_t back = 0;
            while (back < line.size()) {
                const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
                velmora::check(got > 0, "the echo answers");
                back += std::size_t(got);
            }
            samples.push_back(monotonic_ns() - sent);
        }
    }

private:
    std::optional<velmora::Thread> echoing_;
    pid_t echoer_ = -1;
    OwnedFd socket_;
};

}  // namespace

int main() {
    return velmora::main_guarded("bench_input", [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        velmora::check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        std::printf("one event, %d key events, %d round trips         p50 us    p99 us\n", 2 * key_rounds,
                    socket_rounds);
        std::vector<std::int64_t> keys;
        std::vector<std::int64_t> round_trips;
        std::vector<std::int64_t> process_round_trips;
        {
            // The three are measured in turns, a block of each at a time, so that what the
            // machine does meanwhile weighs on all of them alike.
            KeyPath desktop(pattern);
            LoopbackEcho thread_echo(false);
            LoopbackEcho process_echo(true);
            for (int block = 0; desktop.ready() && block < blocks; ++block) {
                if (!desktop.measure(key_rounds / blocks, keys)) break;
                thread_echo.measure(socket_rounds / blocks, round_trips);
                process_echo.measure(socket_rounds / blocks, process_round_trips);
            }
        }
        std::sort(keys.begin(), keys.end());
        std::sort(round_trips.begin(), round_trips.end());
        std::sort(process_round_trips.begin(), process_round_trips.end());
        print_latencies("page key line -> client wl_keyboard.key", keys);
        print_latencies("loopback TCP round trip of the same line", round_trips);
        print_latencies("the same, echoed by another process", process_round_trips);
        if (!keys.empty() && !round_trips.empty())
            std::printf("  %-44s %9.2f %9.2f\n", "ratio key / TCP round trip",
                        double(percentile(keys, 0.5)) / double(percentile(round_trips, 0.5)),
                        double(percentile(keys, 0.99)) / double(percentile(round_trips, 0.99)));
        if (!keys.empty() && !process_round_trips.empty())
            std::printf("  %-44s %9.2f %9.2f\n", "ratio key / round trip between processes",
                        double(percentile(keys, 0.5)) / double(percentile(process_round_trips, 0.5)),
                        double(percentile(keys, 0.99)) / double(percentile(process_round_trips, 0.99)));
        // The machine's load beside the figures: wake-ups slow down as it grows.
        std::printf("  load average (1 min) %s\n", contents_of("/proc/loadavg").substr(0, 5).c_str());
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return 0;
    });
}
