// Relative pointer motions from an EIS sender to weston-eventdemo's wl_pointer.motion through
// the running compositor: motions per second and p50/p99 latency, beside the same motions sent
// as the shell page's pointer_motion lines, beside a bare socket-pair ping-pong of the size of
// one EIS motion with its frame. The EIS socket comes from the compositor's RemoteDesktop
// portal on a private bus, the session allowed by the page. Latency ends when eventdemo's
// line for the motion is read here, the same for both roads.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "portals/remote_desk.hpp"
#include "velmora/eis/client.hpp"
#include "velmora/thread.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velmora;
using namespace velmora::compositor::testing;
using velmora::bench::percentile;

constexpr int latency_rounds = 1000;
constexpr int burst = 2000;
constexpr int in_flight = 50;
constexpr int pingpong_rounds = 20000;
// One motion_relative (16-byte header and two floats) and one frame (a serial and a timestamp).
constexpr std::size_t eis_motion_bytes = 24 + 28;

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Figures {
    std::vector<std::int64_t> latencies;
    double per_second = 0;
};

void print(const char* label, Figures figures) {
    if (figures.latencies.empty()) {
        std::printf("  %-46s no samples\n", label);
        return;
    }
    std::sort(figures.latencies.begin(), figures.latencies.end());
    std::printf("  %-46s %10.0f %9.1f %9.1f\n", label, figures.per_second,
                double(percentile(figures.latencies, 0.5)) / 1e3, double(percentile(figures.latencies, 0.99)) / 1e3);
}

// weston-eventdemo's lines, read through a pipe.
class Demo {
public:
    explicit Demo(std::vector<std::string> environment) {
        int ends[2];
        check(::pipe2(ends, O_CLOEXEC) == 0, "a pipe can be made");
        OwnedFd write_end(ends[1]);
        read_ = OwnedFd(ends[0]);
        pid_ = spawn_program({"stdbuf", "-oL", "weston-eventdemo", "--log-motion"}, std::move(environment),
                             Streams{.output = write_end.get()});
    }
    ~Demo() {
        if (pid_ > 0) end_process(pid_);
    }
    // Motion lines read within `limit`.
    int motions(std::chrono::milliseconds limit) {
        int seen = 0;
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            pollfd ready{read_.get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const int polled = ::poll(&ready, 1, int(std::max<std::int64_t>(left.count(), 0)));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return seen;
            char chunk[65536];
            const ssize_t got = ::read(read_.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                std::fprintf(stderr, "eventdemo's output ended: %s\n", got < 0 ? std::strerror(errno) : "closed");
                return seen;
            }
            buffer_.append(chunk, std::size_t(got));
            for (std::size_t at; (at = buffer_.find('\n')) != std::string::npos; buffer_.erase(0, at + 1))
                if (buffer_.rfind("motion time:", 0) == 0) ++seen;
        } while (seen == 0);
        return seen;
    }
    // Waits for `count` motion lines; false when they stop coming for two seconds.
    bool await(int count) {
        while (count > 0) {
            const int seen = motions(2s);
            if (seen == 0) {
                std::fprintf(stderr, "eventdemo: %d motions still missing\n", count);
                return false;
            }
            count -= seen;
        }
        return true;
    }

private:
    OwnedFd read_;
    std::string buffer_;
    pid_t pid_ = -1;
};

// Latency one motion at a time, then the rate of a burst.
template <class Send>
Figures measure(Demo& demo, Send send) {
    Figures figures;
    for (int round = 0; round < latency_rounds; ++round) {
        const std::int64_t sent = monotonic_ns();
        send(round);
        if (!demo.await(1)) {
            std::fprintf(stderr, "a motion never reached eventdemo\n");
            return figures;
        }
        figures.latencies.push_back(monotonic_ns() - sent);
    }
    // In windows of a few motions: eventdemo, printing each, is dropped by its display when a
    // whole burst piles up unread.
    const std::int64_t started = monotonic_ns();
    for (int round = 0; round < burst;) {
        for (const int end = std::min(burst, round + in_flight); round < end; ++round) send(round);
        if (!demo.await(in_flight)) {
            std::printf("  (some motions of the next burst never reached eventdemo)\n");
            break;
        }
    }
    figures.per_second = burst / (double(monotonic_ns() - started) / 1e9);
    return figures;
}

// An EIS sender on a ConnectToEIS socket, its pointers bound and emulating.
class Sender {
public:
    explicit Sender(OwnedFd socket) : client_(std::move(socket), eis::ContextType::Sender, "bench") {}

    bool ready() {
        const auto until = std::chrono::steady_clock::now() + 20s;
        bool bound = false;
        while (std::chrono::steady_clock::now() < until) {
            pump(100ms);
            if (!bound && seat_ != 0) {
                client_.bind(seat_, client_.capability(seat_, eis::Interface::Pointer) |
                                        client_.capability(seat_, eis::Interface::PointerAbsolute));
                bound = true;
            }
            if (pointer_ != 0 && absolute_ != 0 && resumed_ >= 2) {
                client_.start_emulating(pointer_, 1);
                client_.start_emulating(absolute_, 1);
                (void)client_.flush();
                return true;
            }
        }
        return false;
    }
    void relative(float dx) {
        client_.motion_relative(pointer_, dx, 0);
        client_.frame(pointer_, std::uint64_t(monotonic_ns() / 1000));
        flush();
    }
    void absolute(float x) {
        client_.motion_absolute(absolute_, x, 100);
        client_.frame(absolute_, std::uint64_t(monotonic_ns() / 1000));
        flush();
    }

private:
    // Everything queued is written, the socket's room waited for: a burst must not stay behind.
    void flush() {
        while (client_.flush().ok() && client_.has_pending()) {
            pollfd room{client_.fd(), POLLOUT, 0};
            ::poll(&room, 1, 1000);
        }
    }
    void pump(std::chrono::milliseconds limit) {
        (void)client_.flush();
        pollfd ready{client_.fd(), POLLIN, 0};
        if (::poll(&ready, 1, int(limit.count())) <= 0) return;
        for (auto& in : client_.dispatch().incoming) {
            if (in.kind != eis::Client::Incoming::Kind::Event) continue;
            const eis::Message& event = in.event;
            if (event.is(eis::Interface::Connection, eis::event::connection::seat)) seat_ = event.u64(0);
            if (event.is(eis::Interface::Device, eis::event::device::name)) {
                if (event.str(0) == "pointer") pointer_ = event.object;
                if (event.str(0) == "absolute pointer") absolute_ = event.object;
            }
            if (event.is(eis::Interface::Device, eis::event::device::resumed)) ++resumed_;
        }
    }

    eis::Client client_;
    std::uint64_t seat_ = 0, pointer_ = 0, absolute_ = 0;
    int resumed_ = 0;
};

std::optional<OwnedFd> eis_socket(RemoteDesk& desk, const dbus::ObjectPath& session) {
    const auto connected = desk.client.call({"org.freedesktop.impl.portal.desktop.velmora", "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.impl.portal.RemoteDesktop", "ConnectToEIS",
                                             dbus::pack(session, std::string(""), dbus::VariantMap{})});
    if (!connected) {
        std::fprintf(stderr, "ConnectToEIS failed: %s\n", connected.error().text().c_str());
        return std::nullopt;
    }
    const dbus::UnixFd fd = std::get<0>(*connected->read<dbus::UnixFd>());
    OwnedFd own(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    ::fcntl(own.get(), F_SETFL, ::fcntl(own.get(), F_GETFL) | O_NONBLOCK);
    return own;
}

void through_the_desktop() {
    RemoteDesk desk;
    if (!desk.broker || !desk.page || !desk.page->valid()) {
        std::fprintf(stderr, "the desktop did not come up\n");
        return;
    }
    desk.page->say(R"({"type":"set_desktop_size","size":[1280,800]})");
    Demo demo(desk.compositor.client_environment());
    if (!line_of(*desk.page, "app_appeared", [](const std::string& l) { return has(l, R"("app_id":"app-1")"); })) {
        std::fprintf(stderr, "eventdemo's window was not announced\n");
        return;
    }
    desk.page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[0,0],"size":[500,400]})");
    desk.page->say(R"({"type":"focus_app","app_id":"app-1"})");
    const dbus::ObjectPath session = allowed_session(desk);
    auto socket = session.value.empty() ? std::nullopt : eis_socket(desk, session);
    if (!socket) return;
    Sender sender(std::move(*socket));
    if (!sender.ready()) {
        std::fprintf(stderr, "the EIS client got no pointers\n");
        return;
    }
    // Placed over the window first: that motion enters it, and eventdemo prints the next ones.
    sender.absolute(100);
    demo.motions(500ms);
    sender.relative(1);
    const bool relative_arrives = demo.motions(2s) > 0;
    if (relative_arrives) {
        print("EIS motion_relative -> eventdemo motion",
              measure(demo, [&](int round) { sender.relative(round % 2 == 0 ? 1.0f : -1.0f); }));
    } else {
        std::printf("  (relative EIS motion did not reach eventdemo; absolute motions measured instead)\n");
        print("EIS motion_absolute -> eventdemo motion",
              measure(demo, [&](int round) { sender.absolute(round % 2 == 0 ? 101.0f : 100.0f); }));
    }
    print("page pointer_motion line -> eventdemo motion", measure(demo, [&](int round) {
              desk.page->say(std::string(R"({"type":"pointer_motion","app_id":"app-1","x":)") +
                             (round % 2 == 0 ? "120" : "121") + R"(,"y":100,"moved":true})");
          }));
    // Whatever the page was told meanwhile is read, so that the compositor never waits on it.
    desk.page->lines_until_quiet(50ms);
}

// The same number of bytes to an echoing thread over a socket pair and back.
Figures socket_pair_pingpong() {
    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair can be made");
    OwnedFd near(ends[0]), far(ends[1]);
    auto echoing = Thread::spawn("echo", [&far] {
        char buffer[256];
        for (;;) {
            const ssize_t got = ::recv(far.get(), buffer, sizeof buffer, 0);
            if (got <= 0 || ::send(far.get(), buffer, std::size_t(got), MSG_NOSIGNAL) != got) return;
        }
    });
    check(static_cast<bool>(echoing), "the echoing thread starts");
    Figures figures;
    const std::string message(eis_motion_bytes, 'm');
    char buffer[256];
    const std::int64_t started = monotonic_ns();
    for (int round = 0; round < pingpong_rounds; ++round) {
        const std::int64_t sent = monotonic_ns();
        check(::send(near.get(), message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size()), "the pair takes it");
        for (std::size_t back = 0; back < message.size();) {
            const ssize_t got = ::recv(near.get(), buffer, sizeof buffer, 0);
            check(got > 0, "the echo answers");
            back += std::size_t(got);
        }
        figures.latencies.push_back(monotonic_ns() - sent);
    }
    figures.per_second = pingpong_rounds / (double(monotonic_ns() - started) / 1e9);
    near = OwnedFd();
    echoing->join();
    return figures;
}

}  // namespace

int main() {
    return velmora::main_guarded("bench_eis", [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::printf("%d motions one at a time, then %d, %d at a time    per second    p50 us    p99 us\n",
                    latency_rounds, burst, in_flight);
        through_the_desktop();
        print("socket-pair ping-pong of the same size", socket_pair_pingpong());
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return 0;
    });
}
