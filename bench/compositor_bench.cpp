// The compositor's frame beside reference points: how long the program takes from being
// started until its apps' socket appears, a client's first round trip on it is answered and
// its session document is published, beside a headless weston with its CPU renderer; and how
// long one message takes from a thread's send to the loop's handler, beside a bare eventfd
// ping-pong between two threads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "adopted.hpp"
#include "bench_support.hpp"
#include "frames_bench.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/invariant.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/thread.hpp"

namespace {

using velmora::bench::TempFolder;
using velmora::bench::pointers;
using velmora::bench::percentile;
using velmora::bench::reap_adopted;

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using velmora::fail;
using velmora::Result;
using velmora::OwnedFd;

constexpr int start_runs = 20;
constexpr std::size_t message_count = 100000;
constexpr auto ready_limit = 10s;

// A started program with its output thrown away. Destroying it asks it to end, kills it if it
// does not within five seconds, and reaps it.
class Child {
public:
    static Result<Child, std::string> spawn(std::vector<std::string> argv, std::vector<std::string> env) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(spawned));
        return Child(pid);
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
    Child& operator=(Child&&) = delete;
    ~Child() { end(); }

    // Whether it still runs; once it has ended, its status is kept for exit_text.
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = status;
        return false;
    }
    std::string exit_text() const {
        if (!status_) return "still running";
        if (WIFEXITED(*status_)) return "exited with status " + std::to_string(WEXITSTATUS(*status_));
        return "ended by signal " + std::to_string(WTERMSIG(*status_));
    }

private:
    explicit Child(pid_t pid) : pid_(pid) {}

    void end() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        const auto until = steady_clock::now() + 5s;
        while (running() && steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid_;
    std::optional<int> status_;
};

// Adds the names of the entries created in (or renamed into) the watched folder to `seen`.
void note_created(int inotify, std::set<std::string>& seen) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) seen.insert(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// What a client asks first: the registry, xdg_wm_base and wl_output bound from it, then a
// sync. Whether it was answered.
Result<velmora::Unit, std::string> first_round_trip(const std::string& socket) {
    // Only bound, never called: no request or event of its own is needed.
    static const wl_interface wm_base{"xdg_wm_base", 1, 0, nullptr, 0, nullptr};
    // The socket's file is there from its bind; connecting works from its listen, a moment later.
    wl_display* display = nullptr;
    for (const auto until = steady_clock::now() + ready_limit; display == nullptr;) {
        display = wl_display_connect(socket.c_str());
        if (display != nullptr) break;
        if (errno != ECONNREFUSED || steady_clock::now() > until)
            return fail("cannot connect to " + socket + ": " + std::strerror(errno));
        std::this_thread::sleep_for(50us);
    }
    struct Bound {
        int wm_base = 0;
        int outputs = 0;
    } bound;
    static const wl_registry_listener listener{
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto& found = *static_cast<Bound*>(data);
            if (std::string_view(interface) == "xdg_wm_base" && found.wm_base++ == 0)
                wl_registry_bind(registry, name, &wm_base, 1);
            if (std::string_view(interface) == "wl_output" && found.outputs++ == 0)
                wl_registry_bind(registry, name, &wl_output_interface, 1);
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &bound);
    const bool answered = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    if (!answered) return fail(std::string("the first round trip was not answered"));
    if (bound.wm_base == 0 || bound.outputs == 0) return fail(std::string("no xdg_wm_base or wl_output"));
    return velmora::Unit{};
}

struct StartTimes {
    nanoseconds socket{};    // its apps' Wayland socket exists
    nanoseconds answered{};  // a client's first round trip was answered
    nanoseconds ready{};     // `ready_name` appeared (the socket again without one)
};

// How long from starting the program until its socket appears, until a client's first round
// trip on it is answered, and until `ready_name` appears in `folder`. The folder is watched
// through inotify, so the moments are not rounded to a polling period.
Result<StartTimes, std::string> time_the_start(const std::string& folder, const std::string& socket_name,
                                               const std::optional<std::string>& ready_name,
                                               std::vector<std::string> argv, std::vector<std::string> env) {
    const OwnedFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch.valid() || ::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return fail(std::string("cannot watch ") + folder + ": " + std::strerror(errno));

    const auto start = steady_clock::now();
    auto spawned = Child::spawn(std::move(argv), std::move(env));
    if (!spawned) return fail(std::move(spawned).error());
    Child child = std::move(spawned).value();
    std::set<std::string> seen;
    StartTimes times;
    bool socket_seen = false;
    for (;;) {
        pollfd ready{watch.get(), POLLIN, 0};
        const int woke = ::poll(&ready, 1, 50);
        const auto now = steady_clock::now();
        if (woke > 0) note_created(watch.get(), seen);
        if (!socket_seen && seen.contains(socket_name)) {
            socket_seen = true;
            times.socket = now - start;
            auto answered = first_round_trip(folder + "/" + socket_name);
            if (!answered) return fail(std::move(answered).error());
            times.answered = steady_clock::now() - start;
            if (!ready_name) {
                times.ready = times.socket;
                return times;
            }
            note_created(watch.get(), seen);
        }
        if (socket_seen && seen.contains(*ready_name)) {
            times.ready = std::max(now - start, times.answered);
            return times;
        }
        if (!child.running()) return fail("it " + child.exit_text() + " before it was ready");
        if (now - start > ready_limit) return fail("it was not ready within ten seconds");
    }
}

// A program's start-up, run `start_runs` times (after one run to warm the caches), each in a
// fresh runtime folder. The runtime folder is its argument to `command`.
struct StartUp {
    std::string label;
    std::string socket_name;                // the apps' socket in the runtime folder
    std::optional<std::string> ready_name;  // what else in it says it is ready, if anything
    std::function<std::vector<std::string>(const std::string& runtime)> command;
};

struct Medians {
    double socket = 0;
    double answered = 0;
    double ready = 0;
};

std::optional<Medians> measure_start_up(const StartUp& program) {
    std::vector<std::int64_t> sockets, answers, readies;
    for (int run = 0; run <= start_runs; ++run) {
        TempFolder runtime;
        ::chmod(runtime.path().c_str(), 0700);
        std::filesystem::create_directory(runtime.at("home"));
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + runtime.at("home"),
                                        "PATH=/usr/bin:/bin"};
        auto took = time_the_start(runtime.path(), program.socket_name, program.ready_name,
                                   program.command(runtime.path()), env);
        reap_adopted();
        if (!took) {
            std::printf("  %-36s skipped: %s\n", program.label.c_str(), took.error().c_str());
            return std::nullopt;
        }
        if (run == 0) continue;
        sockets.push_back(took->socket.count());
        answers.push_back(took->answered.count());
        readies.push_back(took->ready.count());
    }
    for (auto* samples : {&sockets, &answers, &readies}) std::sort(samples->begin(), samples->end());
    const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
    const Medians medians{ms(percentile(sockets, 0.5)), ms(percentile(answers, 0.5)), ms(percentile(readies, 0.5))};
    std::printf("  %-36s %8.2f %8.2f %8.2f   %8.2f %8.2f\n", program.label.c_str(), medians.socket,
                ms(percentile(answers, 0.1)), medians.answered, ms(percentile(answers, 0.9)), medians.ready);
    return medians;
}

std::optional<std::string> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

void start_up_table() {
    std::printf("start, %d runs, ms                     socket  answered: p10      p50      p90  ready(p50)\n",
                start_runs);
    const auto ours = measure_start_up(
        {"velmora-compositor (session.json)", "wayland-1", "session.json", [](const std::string& runtime) {
             return std::vector<std::string>{VELMORA_COMPOSITOR_PROGRAM, "--chrome-socket", runtime + "/chrome.sock",
                                             "--session", runtime + "/session.json"};
         }});
    std::optional<Medians> peer;
    if (auto weston = on_path("weston")) {
        peer = measure_start_up({"weston headless, pixman", "wayland-bench", std::nullopt, [&](const std::string&) {
                                     return std::vector<std::string>{*weston, "--backend=headless-backend.so",
                                                                     "--use-pixman", "--socket=wayland-bench",
                                                                     "--idle-time=0"};
                                 }});
    } else {
        std::printf("  %-36s skipped: weston is not installed\n", "weston headless, pixman");
    }
    if (ours && peer)
        std::printf("  %-36s %8.2f %17s %8.2f\n", "ratio velmora / weston (p50)", ours->socket / peer->socket, "",
                    ours->answered / peer->answered);
}

std::int64_t now_ns() { return steady_clock::now().time_since_epoch().count(); }

void ring(int fd, std::uint64_t value) {
    velmora::check(::write(fd, &value, sizeof value) == sizeof value, "an eventfd takes a write");
}

// Waits for the eventfd to be rung and takes its count.
std::uint64_t wait_and_take(int fd) {
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0) {
    }
    std::uint64_t value = 0;
    velmora::check(::read(fd, &value, sizeof value) == sizeof value, "a rung eventfd can be read");
    return value;
}

OwnedFd event_fd() {
    OwnedFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    velmora::check(fd.valid(), "an eventfd can be made");
    return fd;
}

void print_latencies(const char* label, std::vector<std::int64_t> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("  %-36s %8lld %8lld\n", label, static_cast<long long>(percentile(samples, 0.5)),
                static_cast<long long>(percentile(samples, 0.99)));
}

// A thread sends the time into a channel; the loop's handler notes how long it took and
// acknowledges through an eventfd before the next message goes.
std::vector<std::int64_t> channel_latencies() {
    namespace compositor = velmora::compositor;
    auto created_loop = compositor::EventLoop::create();
    velmora::check(static_cast<bool>(created_loop), "the event loop can be made");
    compositor::EventLoop loop = std::move(created_loop).value();
    auto ends = compositor::channel<steady_clock::time_point>();
    const OwnedFd acknowledged = event_fd();

    std::vector<std::int64_t> samples;
    samples.reserve(message_count);
    auto handling = loop.insert_channel<steady_clock::time_point>(
        std::move(ends.second),
        [&](compositor::ChannelEvent<steady_clock::time_point> event) -> compositor::Handled {
            const auto now = steady_clock::now();
            if (const auto* sent = std::get_if<steady_clock::time_point>(&event)) {
                samples.push_back((now - *sent).count());
                ring(acknowledged.get(), 1);
            } else {
                loop.stop();
            }
            return velmora::Unit{};
        });
    velmora::check(static_cast<bool>(handling), "the channel joins the loop");

    auto sending = velmora::Thread::spawn("sender", [&acknowledged, sender = std::move(ends.first)]() mutable {
        const auto mine = std::move(sender);  // dropped at the end, which ends the loop
        for (std::size_t i = 0; i < message_count; ++i) {
            mine.send(steady_clock::now());
            wait_and_take(acknowledged.get());
        }
    });
    velmora::check(static_cast<bool>(sending), "the sending thread starts");
    auto ran = loop.run([] {});
    velmora::check(static_cast<bool>(ran), "the loop runs to its stop");
    return samples;
}

// The same exchange on bare eventfds: the ping's count carries the send time, which is never
// zero and is read before anything else is added to it.
std::vector<std::int64_t> eventfd_latencies() {
    const OwnedFd ping = event_fd();
    const OwnedFd pong = event_fd();
    std::vector<std::int64_t> samples;
    samples.reserve(message_count);
    auto answering = velmora::Thread::spawn("answerer", [&] {
        for (std::size_t i = 0; i < message_count; ++i) {
            const auto sent = static_cast<std::int64_t>(wait_and_take(ping.get()));
            samples.push_back(now_ns() - sent);
            ring(pong.get(), 1);
        }
    });
    velmora::check(static_cast<bool>(answering), "the answering thread starts");
    for (std::size_t i = 0; i < message_count; ++i) {
        ring(ping.get(), static_cast<std::uint64_t>(now_ns()));
        wait_and_take(pong.get());
    }
    answering->join();
    return samples;
}

void latency_table() {
    std::printf("\none message, send to handler, %zu    p50 ns   p99 ns\n", message_count);
    print_latencies("compositor channel into the loop", channel_latencies());
    print_latencies("raw eventfd between two threads", eventfd_latencies());
}

}  // namespace

int main() {
    return velmora::main_guarded("bench_compositor", [] {
        velmora::bench::become_subreaper();
        start_up_table();
        latency_table();
        velmora::bench::frames_table();
        return 0;
    });
}
