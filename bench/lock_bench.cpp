// How soon the desk is locked after logind announces sleep: a private system bus, the fake
// logind of the lock tests, and an event loop with the lock, the sleep inhibitor and the
// logind listeners. Prints the latency from PrepareForSleep(true) to the locked desk.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lock/fake_logind.hpp"
#include "velmora/compositor/lock/logind.hpp"
#include "velmora/compositor/lock/sleep_inhibitor.hpp"

using namespace velmora;
using namespace velmora::compositor;
using namespace std::chrono_literals;

namespace {

// Accepts whatever it is given, so every Lock built on it has a verifier that never refuses.
class Opens : public lock::Verifier {
public:
    lock::Verdict opens_the_desk(std::string_view) const override { return true; }
};

// A dbus-daemon of type system in a temporary folder; its address, or empty.
struct SystemBus {
    // Stays empty when mkdtemp fails; the destructor's remove_all then gets an empty path, and its
    // error is ignored.
    std::filesystem::path dir;
    // Stays -1 unless the daemon was spawned, so the destructor only signals a process it started.
    pid_t pid = -1;
    // The first line dbus-daemon prints under --print-address, without its newline; empty means
    // the bus cannot be used.
    std::string address;

    SystemBus() {
        std::string pattern = "/tmp/velmora-lock-bench-XXXXXX";
        // mkdtemp rewrites the XXXXXX inside the buffer, which is why the string's own data is
        // passed and then copied into dir.
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        // The policy lets any user own any name and send to any destination, so the fake logind
        // and the bench's listeners can share this bus.
        std::ofstream(dir / "bus.conf") << "<busconfig><type>system</type><listen>unix:path=" << (dir / "socket").string()
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                           "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        // The write end is handed to the daemon as its output; closing it here leaves the daemon
        // as the only writer, so a dead daemon reads as end of file.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid = compositor::testing::spawn_program({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--print-address",
                                      "--nofork"},
                                     {}, {.output = out[1]});
        ::close(out[1]);
        std::string line;
        char chunk[256];
        pollfd ready{out[0], POLLIN, 0};
        // Reads until the first newline; each poll waits at most 10 s, and a timeout, end of file
        // or read error ends the wait early.
        while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 10000) > 0) {
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got <= 0) break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        // A partial line with no newline leaves address empty, which main reports as "no
        // dbus-daemon".
        if (line.find('\n') != std::string::npos) address = line.substr(0, line.find('\n'));
    }
    ~SystemBus() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// The fake logind's announced time is subtracted from this, so both must count from the same epoch
// for the difference to be a latency.
std::int64_t since_boot_ns(Instant at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

int main() {
    constexpr int rounds = 30;
    SystemBus bus;
    if (bus.address.empty()) {
        std::fprintf(stderr, "no dbus-daemon\n");
        return 1;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.c_str(), 1);
    compositor::testing::FakeLogind logind(bus.address);
    if (logind.line() != "ready") {
        std::fprintf(stderr, "the fake logind did not start\n");
        return 1;
    }
    auto loop = std::move(EventLoop::create()).value();
    std::optional<Instant> locked_at;
    // Each call makes a fresh lock, which starts open; its tell_whether_locked effect stamps
    // locked_at with the steady clock.
    auto make_lock = [&] {
        return std::make_unique<lock::Lock>(std::make_shared<Opens>(), [](lock::Verdict) {},
                                            lock::Effects{.tell_whether_locked = [&] { locked_at = std::chrono::steady_clock::now(); }},
                                            lock::monotonic(), std::nullopt);
    };
    auto lock = make_lock();
    SleepInhibitor inhibitor(loop);
    // Logind messages arrive on the listener's side and are handled on the loop thread; *lock is
    // dereferenced per message, so replacing the lock between rounds takes effect at once.
    auto [to_loop, from_listeners] = channel<logind::Logind>();
    auto source = loop.insert_channel<logind::Logind>(std::move(from_listeners), [&](ChannelEvent<logind::Logind> event) -> Handled {
        if (auto* message = std::get_if<logind::Logind>(&event)) heard_from_logind(std::move(*message), *lock, inhibitor);
        return Unit{};
    });
    if (!source) return 1;
    logind::listen([to_loop = std::move(to_loop)](logind::Logind message) { to_loop.send(std::move(message)); });
    // Runs the loop until done() holds or a 10 s timer gives up; false if the loop itself fails or
    // the condition never held.
    auto run_until = [&](auto done) {
        bool late = false;
        auto give_up = loop.insert_timer(std::chrono::steady_clock::now() + 10s, [&](Instant) {
            late = true;
            loop.stop();
            return TimeoutAction::drop();
        });
        while (!done() && !late) {
            if (!loop.run([&] {
                    if (done()) loop.stop();
                }))
                return false;
        }
        return done();
    };
    // The inhibitor must hold before the first sleep, so that the lock has something to release
    // after.
    if (!run_until([&] { return inhibitor.holding(); })) return 1;

    std::vector<double> latencies_us;
    for (int round = 0; round < rounds; ++round) {
        // Cleared so the wait below only sees this round's lock.
        locked_at.reset();
        logind.say("sleep");
        const auto sleeping = logind.line_starting("sleeping ");
        if (!sleeping) return 1;
        // Skips the 9 characters of "sleeping "; "sleeping 5000250000" gives 5000250000 ns.
        const std::int64_t announced = std::stoll(sleeping->substr(9));
        if (!run_until([&] { return locked_at.has_value(); })) return 1;
        // Nanoseconds to microseconds: locked at 5000400000 after an announcement at 5000250000
        // gives 150 us.
        latencies_us.push_back(static_cast<double>(since_boot_ns(*locked_at) - announced) / 1000.0);
        // Awake and open again for the next round.
        lock = make_lock();
        logind.say("wake");
        if (!run_until([&] { return inhibitor.holding(); })) return 1;
    }
    // Sorted for min, median and max; with 30 rounds the median is element 15.
    std::sort(latencies_us.begin(), latencies_us.end());
    std::printf("PrepareForSleep(true) to a locked desk, %d rounds: min %.0f us, median %.0f us, max %.0f us "
                "(sleep is let go %lld ms after the lock)\n",
                rounds, latencies_us.front(), latencies_us[latencies_us.size() / 2], latencies_us.back(),
                static_cast<long long>(std::chrono::milliseconds(sleep_release_delay).count()));
    return 0;
}
