// NotifyPointerMotion through the real xdg-desktop-portal front end: calls per second, and the
// time from a call to weston-eventdemo's motion line, on the running compositor with the
// stand-in engine and a page that allowed the session; beside the same calls answered by a
// python3-dbus backend that does nothing, through the same front end on a bus of its own.
// Prints p50 and p99 in microseconds.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "portals/portal_bus.hpp"
#include "support/engine_compositor.hpp"
#include "support/real_clients.hpp"

extern char** environ;

using namespace velmora;
using namespace velmora::compositor::testing;
using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;

namespace {

using Clock = std::chrono::steady_clock;

// Interface name used for every front-end call below.
constexpr const char* front = "org.freedesktop.portal.RemoteDesktop";
constexpr int latency_calls = 300;
constexpr int burst_calls = 2000;

// Truncates toward zero, so sub-microsecond parts are dropped.
std::int64_t micros(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// Takes the samples by value so it can sort its own copy before reading percentiles, and prints a
// note instead of figures when there are none.
void print_spread(const char* what, std::vector<std::int64_t> samples) {
    if (samples.empty()) {
        std::printf("  %s: no samples\n", what);
        return;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("  %s over %zu: p50 %lld us, p99 %lld us\n", what, samples.size(),
                static_cast<long long>(bench::percentile(samples, 0.50)),
                static_cast<long long>(bench::percentile(samples, 0.99)));
}

// weston-eventdemo on a pipe; each motion line is stamped as it is read.
class EventDemo {
public:
    // If the pipe cannot be made, no program or thread starts, and motion() then only times out.
    // stdbuf -oL line-buffers the program's output so each motion line reaches the pipe as it is
    // printed. The PATH entry lets stdbuf find weston-eventdemo in the child.
    explicit EventDemo(std::vector<std::string> environment) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        read_end_ = ends[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        environment.push_back("PATH=/usr/bin:/bin");
        std::vector<std::string> argv = {"stdbuf", "-oL", "weston-eventdemo", "--log-motion"};
        if (::posix_spawnp(&pid_, "stdbuf", &actions, nullptr, bench::pointers(argv).data(),
                           bench::pointers(environment).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        reader_ = std::thread([this] { read(); });
    }
    // The program is reaped before the reader is joined, because the reader only returns at end of
    // file. The descriptor is closed last, after the thread stops using it.
    ~EventDemo() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (read_end_ >= 0) ::close(read_end_);
    }

    std::size_t motions() {
        std::lock_guard lock(mutex_);
        return stamps_.size();
    }
    // The stamp of the n-th motion line (from 0), once it came within the limit.
    std::optional<Clock::time_point> motion(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        if (!seen_.wait_for(lock, limit, [&] { return stamps_.size() > n; })) return std::nullopt;
        return stamps_[n];
    }

private:
    // One stamp is taken per read, before the lines are split. Several motion lines arriving in
    // one chunk therefore share a stamp. Lines without "motion time:" are discarded, and a partial
    // line waits in the buffer for the next chunk.
    void read() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(read_end_, chunk, sizeof chunk);
            if (got <= 0) return;
            const auto now = Clock::now();
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t newline;
            while ((newline = buffer.find('\n')) != std::string::npos) {
                if (buffer.substr(0, newline).find("motion time:") != std::string::npos) {
                    std::lock_guard lock(mutex_);
                    stamps_.push_back(now);
                    seen_.notify_all();
                }
                buffer.erase(0, newline + 1);
            }
        }
    }

    pid_t pid_ = -1;
    int read_end_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<Clock::time_point> stamps_;
};

// The application's side: a session made, its devices selected and started through the
// front end; `allow` answers whatever dialog the backend shows.
ObjectPath started_session(dbus::Connection& client, Heard& responses, const std::function<void()>& allow) {
    // Each call returns a request path, and the answer comes later as that request's Response. A
    // failed call or a missing response yields 99, which the checks below treat like any non-zero
    // answer.
    auto asked = [&](const std::string& member, dbus::Body body) -> std::tuple<std::uint32_t, VariantMap> {
        const auto made = client.call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", front,
                                       member, std::move(body)});
        if (!made) return {99u, {}};
        return response_at(responses, std::get<0>(*made->read<ObjectPath>()).value)
            .value_or(std::tuple<std::uint32_t, VariantMap>{99u, {}});
    };
    const auto [created, made] = asked(
        "CreateSession", dbus::pack(VariantMap{{"handle_token", Variant("c1")}, {"session_handle_token", Variant("s1")}}));
    if (created != 0 || !made.contains("session_handle")) {
        std::printf("  CreateSession answered %u\n", created);
        return {};
    }
    // The session handle from CreateSession's results names the session in every later call.
    const ObjectPath session{*made.at("session_handle").as<std::string>()};
    const auto [selected, unused] = asked(
        "SelectDevices", dbus::pack(session, VariantMap{{"handle_token", Variant("d1")}, {"types", Variant(std::uint32_t{3})}}));
    (void)unused;
    if (selected != 0) {
        std::printf("  SelectDevices answered %u\n", selected);
        return {};
    }
    // Start is issued on another thread because its response only comes after the dialog is
    // answered. allow() must run here meanwhile, or the call would wait on itself.
    auto starting = std::async(std::launch::async, [&] {
        return asked("Start", dbus::pack(session, std::string(""), VariantMap{{"handle_token", Variant("t1")}}));
    });
    allow();
    const auto [started, granted] = starting.get();
    (void)granted;
    if (started != 0) std::printf("  Start answered %u\n", started);
    // Any failure gives an empty path, which the callers test for.
    return started == 0 ? session : ObjectPath{};
}

// Moves only horizontally by dx; true means the method returned, not that the window saw the
// motion.
bool notify_motion(dbus::Connection& client, const ObjectPath& session, double dx) {
    return client
        .call({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", front, "NotifyPointerMotion",
               dbus::pack(session, VariantMap{}, dx, 0.0)})
        .ok();
}

struct Figures {
    double calls_per_second = 0;
    std::vector<std::int64_t> returns;  // call to its method return
    std::vector<std::int64_t> motions;  // call to the window's motion line
};

// A burst of calls one after another, each waiting for its return, moving back and forth so
// that every call moves the pointer.
void burst(dbus::Connection& client, const ObjectPath& session, Figures& figures) {
    const auto begun = Clock::now();
    int done = 0;
    for (int i = 0; i < burst_calls; ++i) done += notify_motion(client, session, i % 2 == 0 ? 1.0 : -1.0) ? 1 : 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    figures.calls_per_second = seconds > 0 ? done / seconds : 0;
    if (done != burst_calls) std::printf("  (%d of %d calls failed)\n", burst_calls - done, burst_calls);
}

void ours(bench::TempFolder& scratch) {
    std::printf("velmora's backend, the compositor moving weston-eventdemo's pointer:\n");
    auto started = stand_in::EngineBroker::start();
    if (!started) {
        std::printf("  skipped: no stand-in engine: %s\n", started.error().c_str());
        return;
    }
    dbus::testing::PrivateBus bus;
    TempFolder folder;
    TempFolder home;
    // The compositor joins the private bus and keeps its state under the temporary folder.
    RunningCompositor compositor{folder};
    compositor.start({"--engine-socket", started->socket().string(), "--software-compositing", "yes"},
                     {engine_library_path(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                      "XDG_STATE_HOME=" + folder.at("state"), "VELMORA_LOG=info"});
    if (!compositor.published()) {
        std::printf("  skipped: the compositor did not start\n%s\n", compositor.log().c_str());
        return;
    }
    ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();
    const pid_t frontend = spawn_frontend(bus.address(), home);
    dbus::Connection client = bus.connect();
    // Made before the first portal call, so it already exists when the session responses arrive.
    Heard responses{client, rule("org.freedesktop.portal.Request", "Response")};

    page.say(R"({"type":"set_desktop_size","size":[1000,700]})");
    EventDemo demo(compositor.client_environment());
    if (!line_of(page, "app_appeared", [](const std::string& l) { return has(l, R"("app_id":"app-1")"); })) {
        std::printf("  skipped: weston-eventdemo did not appear\n");
        end_process(frontend);
        return;
    }
    // The desktop is 1000 by 700 and the window spans x 250 to 750, y 150 to 550. Focus goes to it
    // before the session starts.
    page.say(R"({"type":"set_app_bounds","app_id":"app-1","position":[250,150],"size":[500,400]})");
    page.say(R"({"type":"focus_app","app_id":"app-1"})");
    if (!frontend_up(client)) {
        std::printf("  skipped: the front end did not start\n");
        end_process(frontend);
        return;
    }
    // Waits up to 30 s for the remote-desktop dialog on the page and takes the first item's id
    // from the line. It answers with keyboard and pointer granted. If no dialog is seen, nothing
    // is answered and Start fails.
    const ObjectPath session = started_session(client, responses, [&] {
        const auto shown = line_of(page, "portal_requests",
                                   [](const std::string& l) { return has(l, R"("kind":"remote_desktop")"); }, 30s);
        std::smatch id;
        if (shown && std::regex_search(*shown, id, std::regex(R"("items":\[\{"id":(\d+))")))
            page.say(R"({"type":"answer_portal_request","id":)" + id[1].str() +
                     R"(,"answer":{"kind":"remote_desktop","devices":{"keyboard":true,"pointer":true,"touchscreen":false},"clipboard":false}})");
    });
    if (session.value.empty()) {
        std::printf("  skipped: the session did not start\n");
        end_process(frontend);
        return;
    }
    // The first motion enters the window; the ones after it move in it.
    notify_motion(client, session, 1.0);
    Figures figures;
    // The count taken before each call is the index of the motion line that call should produce. A
    // failed call adds no sample, and a motion not seen within five seconds adds a return time
    // only.
    for (int i = 0; i < latency_calls; ++i) {
        const std::size_t before = demo.motions();
        const auto called = Clock::now();
        if (!notify_motion(client, session, i % 2 == 0 ? -1.0 : 1.0)) continue;
        figures.returns.push_back(micros(Clock::now() - called));
        if (const auto seen = demo.motion(before)) figures.motions.push_back(micros(*seen - called));
    }
    const std::size_t before_burst = demo.motions();
    const auto burst_begun = Clock::now();
    burst(client, session, figures);
    // The last burst motion has index before_burst + burst_calls - 1. The delivery rate divides
    // the motions seen by the time from the burst's start to the end of this wait, which reaches
    // 30 s if some never arrive.
    const bool all_seen = demo.motion(before_burst + burst_calls - 1, 30000ms).has_value();
    const double delivered_seconds = std::chrono::duration<double>(Clock::now() - burst_begun).count();
    std::printf("  %.0f calls/s (%d calls one after another); eventdemo saw %s of them, %.0f motions/s\n",
                figures.calls_per_second, burst_calls, all_seen ? "all" : "not all",
                static_cast<double>(demo.motions() - before_burst) / delivered_seconds);
    print_spread("call to its return", figures.returns);
    print_spread("call to eventdemo's motion line", figures.motions);
    end_process(frontend);
    (void)scratch;
}

void theirs(bench::TempFolder& scratch) {
    std::printf("a python3-dbus backend that answers at once and does nothing:\n");
    // The portal file names the fake backend's bus name and the one interface it offers. Its UseIn
    // value matches the name handed to spawn_frontend with this folder.
    const std::string portals = scratch.at("portals");
    std::filesystem::create_directories(portals);
    std::ofstream(portals + "/benchfake.portal")
        << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.benchfake\n"
           "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=benchfake\n";
    dbus::testing::PrivateBus bus;
    TempFolder home;
    const pid_t backend = spawn_program({"/usr/bin/python3", VELMORA_FAKE_REMOTE_DESKTOP},
                                        {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
                                        {.output_file = home.at("backend.log")});
    dbus::Connection client = bus.connect();
    // The front end is started only after the backend owns its bus name.
    const bool backend_up = eventually([&] {
        auto answer = client.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                   dbus::pack(std::string("org.freedesktop.impl.portal.desktop.benchfake"))});
        return answer && std::get<0>(*answer->read<bool>());
    });
    const pid_t frontend = spawn_frontend(bus.address(), home, "benchfake", portals);
    Heard responses{client, rule("org.freedesktop.portal.Request", "Response")};
    // The fake backend answers Start itself, so no dialog needs answering.
    const ObjectPath session =
        backend_up && frontend_up(client) ? started_session(client, responses, [] {}) : ObjectPath{};
    // On failure, both logs are printed to show which side stopped.
    if (session.value.empty()) {
        std::printf("  skipped: the session did not start\n%s%s\n", contents(home.at("backend.log")).c_str(),
                    contents(home.at("frontend.log")).c_str());
    } else {
        Figures figures;
        // Only call-to-return times exist here, since no window receives motion.
        for (int i = 0; i < latency_calls; ++i) {
            const auto called = Clock::now();
            if (notify_motion(client, session, i % 2 == 0 ? -1.0 : 1.0))
                figures.returns.push_back(micros(Clock::now() - called));
        }
        burst(client, session, figures);
        std::printf("  %.0f calls/s (%d calls one after another)\n", figures.calls_per_second, burst_calls);
        print_spread("call to its return", figures.returns);
    }
    // The front end is ended before the backend it talks to.
    end_process(frontend);
    end_process(backend);
}

}  // namespace

int main() {
    // If any needed program is missing, nothing is measured and the exit status stays 0.
    for (const char* program : {"/usr/libexec/xdg-desktop-portal", "/usr/bin/weston-eventdemo", "/usr/bin/python3"}) {
        if (::access(program, X_OK) != 0) {
            std::printf("%s is not installed; nothing measured\n", program);
            return 0;
        }
    }
    bench::TempFolder scratch;
    std::printf("NotifyPointerMotion through xdg-desktop-portal, %d timed calls and a burst of %d:\n", latency_calls,
                burst_calls);
    // Our backend is measured first, then the python3-dbus one. Each starts its own bus and front
    // end and ends them before returning.
    ours(scratch);
    theirs(scratch);
    return 0;
}
