// Hostile EIS clients on a remote-desktop session of the running compositor: each is dropped
// with its reason and its socket closed at once, and meanwhile the compositor stays within its
// memory, threads and descriptors and still greets another page at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "portals/eis_program.hpp"
#include "portals/remote_desk.hpp"
#include "support/process_usage.hpp"
#include "velmora/testing/instrumented.hpp"
#include "velmora/testing/promptness.hpp"
#include "velmora/eis/client.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
namespace wire = velmora::eis;

constexpr std::uint64_t mib = 1 << 20;
// Bounds for the compositor during any one attack, and after it.
constexpr std::uint64_t most_growth = 256 * mib;
constexpr std::uint64_t most_left_over = 64 * mib;
constexpr std::uint64_t most_extra_threads = 8;

Result<dbus::Message, dbus::Error> eis_limits_ask_for_eis(RemoteDesk& desk, const dbus::ObjectPath& session) {
    return desk.client.call({"org.freedesktop.impl.portal.desktop.velmora", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.impl.portal.RemoteDesktop", "ConnectToEIS",
                             dbus::pack(session, std::string(""), dbus::VariantMap{})});
}

dbus::UnixFd connect_to_eis(RemoteDesk& desk, const dbus::ObjectPath& session) {
    const auto connected = eis_limits_ask_for_eis(desk, session);
    EXPECT_TRUE(connected.ok()) << connected.error().text() << desk.compositor.log();
    if (!connected) return dbus::UnixFd::adopt(-1);
    return std::get<0>(*connected->read<dbus::UnixFd>());
}

// Binds the capabilities, sends the presses and waits for the connection's end; what the client
// printed last.
std::string pressed_until_the_end(RemoteDesk& desk, const dbus::UnixFd& socket, const std::string& log,
                                  const std::string& bind, const std::vector<std::string>& presses) {
    EisProgram eis(EisProgram::Role::sender, socket, desk.home.at(log));
    eis.lines("ei_seat.done");
    eis.type(bind);
    eis.lines("ei_device.resumed");
    for (const std::string& press : presses) eis.type(press);
    const auto ends = eis.lines("ei_connection.disconnected");
    return ends.empty() ? eis.output() : ends.back();
}

// Presses a key code far past any keymap's last key; what the client printed last.
std::string key_past_the_keymap(RemoteDesk& desk, const dbus::ObjectPath& session) {
    return pressed_until_the_end(desk, connect_to_eis(desk, session), "eis-keys.log", "bind keyboard",
                                 {"key 30 press", "key 785000 press"});
}

// Asks for round trips as fast as the socket takes them and never reads an answer, until the
// compositor hangs up; then reads what is left. The last message it got, as a line.
std::string round_trips_never_read(RemoteDesk& desk, const dbus::ObjectPath& session) {
    const dbus::UnixFd socket = connect_to_eis(desk, session);
    wire::Client client(OwnedFd(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3)), wire::ContextType::Sender, "flood");
    std::string last = "nothing";
    const auto read_some = [&] {
        wire::Client::Dispatched got = client.dispatch();
        for (const auto& in : got.incoming)
            if (in.kind == wire::Client::Incoming::Kind::Event) last = wire::describe(in.event, false);
        return !got.error;
    };
    const auto ready = [&](short events) {
        pollfd watched{.fd = client.fd(), .events = events};
        return ::poll(&watched, 1, 100) > 0;
    };
    // The handshake, read as any client would.
    const auto start = std::chrono::steady_clock::now();
    while (client.state() != wire::Client::State::Connected && std::chrono::steady_clock::now() - start < 20s) {
        (void)client.flush();
        if (ready(POLLIN) && !read_some()) return last;
    }
    for (int round = 0; round < 100000 && std::chrono::steady_clock::now() - start < 30s; ++round) {
        for (int i = 0; i < 500; ++i) client.sync();
        if (!client.flush()) break;
        // Our own queue stays small: what the socket does not take waits for it.
        while (client.has_pending() && std::chrono::steady_clock::now() - start < 30s) {
            ready(POLLOUT);
            if (!client.flush()) break;
        }
    }
    // Until the compositor's end, read; a compositor that never hangs up fails the test later.
    const auto reading = std::chrono::steady_clock::now();
    while (read_some() && std::chrono::steady_clock::now() - reading < 10s) ready(POLLIN);
    return last;
}

struct Attack {
    const char* name;
    std::function<std::string(RemoteDesk&, const dbus::ObjectPath&)> run;
    // What the client's last message, its disconnected event, says of its end.
    std::string ended;
};

// The running compositor with a remote-desktop session its user allowed.
class EisLimitsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desk.ready());
        session = allowed_session(desk);
        ASSERT_FALSE(session.value.empty());
    }

    RemoteDesk desk;
    dbus::ObjectPath session;
};

TEST_F(EisLimitsProgram, HostileClientsAreDroppedWhileTheDesktopStaysWithinBounds) {
    const Attack attacks[] = {
        {"a key past the keymap", key_past_the_keymap, R"(, 3, "ei_keyboard.key: the keymap has no key 785000"))"},
        // Reading at last, the client finds the reason after the answers it left unread.
        {"round trips never read", round_trips_never_read, R"(, 5, "the peer stopped reading: )"},
    };
    const pid_t pid = desk.compositor.pid();
    const std::uint64_t idle = resident_bytes(pid);
    const std::uint64_t idle_threads = thread_count(pid);
    const auto greeting_time = [&] {
        ChromePage other(desk.compositor.chrome_socket());
        return velmora::testing::time_of([&] {
            other.say(R"({"type":"hello","protocol_version":1})");
            EXPECT_FALSE(other.greeting().empty());
        });
    };
    // What "at once" is on this machine now.
    const velmora::testing::Promptness greeting(greeting_time);

    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        auto running = std::async(std::launch::async, attack.run, std::ref(desk), std::cref(session));
        std::uint64_t most = 0;
        std::uint64_t most_threads = 0;
        std::chrono::milliseconds slowest_greeting{};
        do {
            most = std::max(most, resident_bytes(pid));
            most_threads = std::max(most_threads, thread_count(pid));
            // Another shell page is greeted at once meanwhile.
            slowest_greeting = std::max(slowest_greeting, greeting_time());
        } while (running.wait_for(50ms) != std::future_status::ready);
        const std::string last = running.get();
        EXPECT_TRUE(last.starts_with("ei_connection.disconnected(")) << last;
        EXPECT_NE(last.find(attack.ended), std::string::npos) << last;
        // A sanitized desktop runs several times slower, all of it, not only the attacked part.
        EXPECT_LT(slowest_greeting, greeting.bound(velmora::testing::instrumented ? 3s : 2s))
            << greeting.unloaded().count() << " ms unloaded";
        EXPECT_LE(most_threads, idle_threads + most_extra_threads);
        if (!velmora::testing::instrumented) {
            EXPECT_LE(most, idle + most_growth) << most / mib << " MiB at most, " << idle / mib << " MiB idle";
            EXPECT_TRUE(eventually([&] { return resident_bytes(pid) <= idle + most_left_over; }))
                << resident_bytes(pid) / mib << " MiB after, " << idle / mib << " MiB idle";
        }
    }
    // Each client was dropped once.
    const std::string log = desk.compositor.log();
    std::size_t told = 0;
    for (auto at = log.find("stopped reading, so it was disconnected"); at != std::string::npos;
         at = log.find("stopped reading, so it was disconnected", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << log;
}

// Whether the compositor closes its end of the socket within a generous bound: our copy
// then reads its end (whatever the client left unread before it).
bool eis_socket_closed_soon(const dbus::UnixFd& socket) {
    const OwnedFd ours(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3));
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd watched{.fd = ours.get(), .events = POLLIN};
        if (::poll(&watched, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(ours.get(), buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

// A client the compositor drops sees its socket close at once, not when its session ends.
TEST_F(EisLimitsProgram, ADroppedClientsSocketClosesAtOnce) {
    struct Case {
        const char* name;
        // What the client does to be dropped; what it was told, if anything.
        std::function<std::string(RemoteDesk&, const dbus::UnixFd&)> misbehave;
        std::string told;
    };
    const Case cases[] = {
        {"a message longer than any during the handshake",
         [](RemoteDesk&, const dbus::UnixFd& socket) {
             // Object 0, a length of 0xfffffff0, opcode 0.
             const unsigned char header[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff, 0, 0, 0, 0};
             EXPECT_EQ(::send(socket.get(), header, sizeof header, MSG_NOSIGNAL), 16);
             return std::string();
         },
         ""},
        {"a button past the last input code",
         [](RemoteDesk& desk, const dbus::UnixFd& socket) {
             return pressed_until_the_end(desk, socket, "eis-button.log", "bind pointer button", {"button 785000 press"});
         },
         R"(, 3, "ei_button.button: no button 785000"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dbus::UnixFd socket = connect_to_eis(desk, session);
        const std::string told = c.misbehave(desk, socket);
        if (!c.told.empty()) {
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
        }
        EXPECT_TRUE(eis_socket_closed_soon(socket)) << desk.compositor.log();
    }
    EXPECT_TRUE(desk.compositor.running());
}

// A live connection holds descriptors in the compositor: a session may have a bounded number
// of connections, and calls past it are refused with the reason.
TEST_F(EisLimitsProgram, ASessionHasABoundedNumberOfEisConnections) {
    const pid_t pid = desk.compositor.pid();
    const std::uint64_t before = open_files(pid);
    std::vector<dbus::UnixFd> held;
    std::string refused;
    for (int call = 0; call < 100; ++call) {
        const auto connected = eis_limits_ask_for_eis(desk, session);
        if (connected) {
            held.push_back(std::get<0>(*connected->read<dbus::UnixFd>()));
        } else {
            refused = connected.error().text();
        }
    }
    EXPECT_EQ(held.size(), 16u);
    EXPECT_EQ(refused, "org.freedesktop.DBus.Error.Failed: session " + session.value +
                           " already has 16 EIS connections, the most one session may have");
    // Each served client holds its socket, and the loop a copy it watches; a few more files
    // may come and go meanwhile.
    EXPECT_LE(open_files(pid), before + 2 * held.size() + 8);
}

// Clients that leave give their places back: a session's clients may come and go for as long
// as it runs, and the bound counts only the connections it still holds.
TEST_F(EisLimitsProgram, AClientThatLeavesGivesItsPlaceBack) {
    const pid_t pid = desk.compositor.pid();
    const std::uint64_t before = open_files(pid);
    const std::string refusal = "org.freedesktop.DBus.Error.Failed: session " + session.value +
                                " already has 16 EIS connections, the most one session may have";
    // Calls until the session holds 16 and the next is refused; a refusal before that only means
    // the compositor has not yet seen some earlier client leave, so it is asked again.
    const auto hold_the_most = [&](std::vector<dbus::UnixFd>& held) {
        std::string refused;
        const bool full = eventually([&] {
            const auto connected = eis_limits_ask_for_eis(desk, session);
            if (connected) {
                held.push_back(std::get<0>(*connected->read<dbus::UnixFd>()));
                return false;
            }
            refused = connected.error().text();
            return held.size() >= 16;
        });
        EXPECT_TRUE(full) << held.size() << " held, last refused with: " << refused;
        EXPECT_EQ(held.size(), 16u);
        EXPECT_EQ(refused, refusal);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<dbus::UnixFd> held;
        hold_the_most(held);
        // Half of them finish their handshake and then leave; the others leave during it.
        for (std::size_t at = 0; at < held.size(); at += 2) {
            wire::Client client(OwnedFd(::fcntl(held[at].get(), F_DUPFD_CLOEXEC, 3)), wire::ContextType::Sender,
                                "leaving");
            const bool connected = eventually([&] {
                (void)client.flush();
                pollfd watched{.fd = client.fd(), .events = POLLIN};
                if (::poll(&watched, 1, 0) > 0 && client.dispatch().error) return true;
                return client.state() == wire::Client::State::Connected;
            });
            EXPECT_TRUE(connected);
            EXPECT_EQ(client.state(), wire::Client::State::Connected);
        }
        held.clear();
    }
    // What the clients held in the compositor went with them.
    EXPECT_TRUE(eventually([&] { return open_files(pid) <= before + 8; }))
        << open_files(pid) << " files open, " << before << " before";
    EXPECT_TRUE(desk.compositor.running());
}

}  // namespace
}  // namespace velmora::compositor::testing
