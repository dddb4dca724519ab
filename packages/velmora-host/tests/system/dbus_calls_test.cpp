/*
 * Tests System's D-Bus calls and signal matches against a private bus. Bridge builds a System
 * whose reply hook stores each HostMessage as a JSON line in a shared Lines object. Its connect
 * hook opens whatever address the shared string holds at that moment, so a test can point later
 * connections at a new bus. Watching runs a program, here dbus-monitor, and reads its output
 * without blocking, to see what reached the bus. Tests send requests with distinct ids and then
 * poll the lines for text carrying each id.
 */
#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "velmora/host/system/system.hpp"
#include "velmora/json/io.hpp"
#include "velmora/testing/child_process.hpp"

namespace velmora::host {
namespace {

using namespace std::chrono_literals;
using R = protocol::SystemRequest;
using dbus::testing::PrivateBus;

// Replies arrive from System's own threads, so every read and write of lines takes the lock.
struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;

    bool has(const std::string& text) {
        std::lock_guard hold(lock);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // The newest matching line, so a later reply for the same id wins; an empty string when none
    // matches.
    std::string last_with(const std::string& text) {
        std::lock_guard hold(lock);
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->find(text) != std::string::npos) return *line;
        }
        return {};
    }
};

struct Bridge {
    explicit Bridge(std::shared_ptr<std::string> address) {
        SystemHooks hooks;
        // The lambda copies the shared pointer, so the hook keeps the lines alive on its own. The
        // default member initializer of lines has already run when the body executes, so the
        // pointer is set.
        hooks.reply = [lines = lines](protocol::HostMessage message) {
            std::lock_guard hold(lines->lock);
            lines->lines.push_back(json::to_string(message));
        };
        hooks.home = "/";
        // The address is read at each connect, not at construction, so assigning a new address
        // redirects every later connection.
        hooks.connect = [address](protocol::Bus) { return dbus::Connection::open_address(*address); };
        system = std::make_unique<System>(std::move(hooks));
    }
    bool wait_for(const std::string& text) {
        // Polls for up to 20 seconds and returns false on timeout, so callers wrap it in
        // ASSERT_TRUE.
        return dbus::testing::eventually([&] { return lines->has(text); }, 20s);
    }
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::unique_ptr<System> system;
};

// A program whose standard output is gathered as it runs; killed at the end.
class Watching {
public:
    // The pipe's write end becomes the child's standard output. Because of O_CLOEXEC, the child
    // keeps no other copy of either end.
    explicit Watching(std::vector<std::string> argv) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        velmora::testing::ChildOptions options;
        options.files.dup2(fds[1], STDOUT_FILENO);
        pid_ = velmora::testing::spawn_child(std::move(argv), options);
        EXPECT_GT(pid_, 0);
        ::close(fds[1]);
        // Only the read end is kept. With the parent's write end closed, the child holds the only
        // writer, so a read returns 0 once it exits and text() stops reading.
        out_ = fds[0];
    }
    ~Watching() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    // What it printed so far, read without waiting.
    const std::string& text() {
        // A timeout of 0 makes poll return at once. The loop drains whatever is ready and stops on
        // EOF or an error, and text_ keeps everything read across calls.
        pollfd fd{out_, POLLIN, 0};
        while (::poll(&fd, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) break;
            text_.append(buffer, static_cast<std::size_t>(got));
        }
        return text_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

TEST(DbusCalls, CallsAnswerWithTheBodyOrTheError) {
    PrivateBus bus;
    Bridge bridge(std::make_shared<std::string>(bus.address()));
    // No one owns this name, so the bus itself answers with ServiceUnknown, which the reply relays
    // as a dbus error.
    bridge.system->handle(1, R::DbusCall{protocol::Bus::Session, "org.example.Nobody", "/", "org.example.Nobody", "Hello", "", "[]"});
    // NameHasOwner takes one string. The bus daemon always owns its own name, so the answer is a
    // boolean body of [true].
    bridge.system->handle(2, R::DbusCall{protocol::Bus::Session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", "s", R"(["org.freedesktop.DBus"])"});
    // An empty interface is refused before any call is made, as invalid input.
    bridge.system->handle(3, R::DbusCall{protocol::Bus::Session, "org.freedesktop.DBus", "/", "", "GetId", "", "[]"});
    // An empty body is not the text "[]", so reading it fails as a JSON parse error at column 0.
    bridge.system->handle(4, R::DbusCall{protocol::Bus::Session, "org.freedesktop.DBus", "/", "org.freedesktop.DBus", "GetId", "", ""});
    ASSERT_TRUE(bridge.wait_for(R"("id":1,)"));
    EXPECT_NE(bridge.lines->last_with(R"("id":1,)").find(
                  R"({"kind":"dbus","message":"org.freedesktop.DBus.Error.ServiceUnknown: )"),
              std::string::npos)
        << bridge.lines->last_with(R"("id":1,)");
    ASSERT_TRUE(bridge.wait_for(R"("id":2,)"));
    EXPECT_EQ(bridge.lines->last_with(R"("id":2,)"),
              R"({"type":"system_reply","id":2,"reply":{"kind":"returned","signature":"b","body":"[true]"}})");
    ASSERT_TRUE(bridge.wait_for(R"("id":3,)"));
    EXPECT_NE(bridge.lines->last_with(R"("id":3,)").find(R"({"kind":"invalid_input","message":"\"\" is not an interface name"})"),
              std::string::npos);
    ASSERT_TRUE(bridge.wait_for(R"("id":4,)"));
    EXPECT_NE(bridge.lines->last_with(R"("id":4,)").find(
                  R"(a D-Bus body that does not fit its signature: EOF while parsing a value at line 1 column 0)"),
              std::string::npos);
}

TEST(DbusCalls, AMatchAddsItsRuleAndRelaysSignalsUntilStopped) {
    PrivateBus bus;
    Bridge bridge(std::make_shared<std::string>(bus.address()));
    // Only AddMatch method calls are printed, so the monitor's output shows the rules that System
    // adds.
    Watching monitor({"dbus-monitor", "--address", bus.address(), "type='method_call',member='AddMatch'"});
    // The rule as dbus-monitor prints the AddMatch argument: sender and interface were left unset,
    // so only path and member appear.
    const std::string rule = "string \"type='signal',path='/org/example',member='Changed'\"";
    // The monitor is ready at some point after it started: matches are set up until it sees one.
    std::uint32_t id = 10;
    // Matches added before the monitor was listening go unseen. Each miss is withdrawn with
    // Unwatch and the next try uses a fresh id, so when the loop ends, id names the one match that
    // stands.
    ASSERT_TRUE(dbus::testing::eventually([&] {
        bridge.system->handle(id, R::DbusMatch{protocol::Bus::Session, std::nullopt, std::string("/org/example"),
                                               std::nullopt, std::string("Changed")});
        if (monitor.text().find(rule) != std::string::npos) return true;
        bridge.system->handle(id++, R::Unwatch{});
        return false;
    }, 20s));
    EXPECT_TRUE(bridge.lines->has(R"({"type":"system_reply","id":)" + std::to_string(id) + R"(,"reply":{"kind":"started"}})"));
    // dbus-send must exit 0, meaning the signal was emitted on the bus.
    ASSERT_EQ(dbus::testing::run_program({"dbus-send", "--bus=" + bus.address(), "--type=signal", "/org/example",
                                          "org.example.Thing.Changed", "string:hi", "uint32:7"})
                  .status,
              0);
    const std::string signal_prefix = R"({"type":"system_event","id":)" + std::to_string(id) + R"(,"event":{"kind":"signal",)";
    ASSERT_TRUE(bridge.wait_for(signal_prefix));
    // The match relays the signal's interface and signature, and its body as JSON: string "hi" and
    // uint32 7 give su and ["hi",7].
    EXPECT_NE(bridge.lines->last_with(signal_prefix).find(
                  R"("path":"/org/example","interface":"org.example.Thing","member":"Changed","signature":"su","body":"[\"hi\",7]"})"),
              std::string::npos)
        << bridge.lines->last_with(signal_prefix);

    // A sender holding a quote would let the value spill into the rest of the match rule, so the
    // request is refused as invalid input.
    bridge.system->handle(90, R::DbusMatch{protocol::Bus::Session, std::string("a',member='x"), std::nullopt, std::nullopt,
                                           std::nullopt});
    ASSERT_TRUE(bridge.wait_for(R"("id":90,)"));
    EXPECT_NE(bridge.lines->last_with(R"("id":90,)").find(R"("kind":"invalid_input")"), std::string::npos);

    // Stopping the bus closes the standing match's connection. The match ends as failed rather
    // than stopping quietly.
    bus.stop();
    ASSERT_TRUE(bridge.wait_for(R"("end":{"kind":"failed","error":{"kind":"other","message":"the bus connection closed"}})"));
}

TEST(DbusCalls, ADeadCachedConnectionIsReplaced) {
    auto first = std::make_unique<PrivateBus>();
    auto address = std::make_shared<std::string>(first->address());
    Bridge bridge(address);
    // A GetId call that any bus answers. It returns once any line carries the id, whether the call
    // returned or failed.
    const auto ping = [&](std::uint32_t id) {
        bridge.system->handle(id, R::DbusCall{protocol::Bus::Session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", "", "[]"});
        return bridge.wait_for(R"("id":)" + std::to_string(id) + ",");
    };
    ASSERT_TRUE(ping(1));
    // Stopping the first bus leaves System holding a cached connection to a bus that is gone.
    first->stop();
    PrivateBus second;
    *address = second.address();
    // The first call after the bus went may still meet the old connection before it noticed.
    ASSERT_TRUE(dbus::testing::eventually([&, id = 2u]() mutable {
        return ping(id) && bridge.lines->last_with(R"("id":)" + std::to_string(id++) + ",").find("returned") != std::string::npos;
    }, 20s));
}

}  // namespace
}  // namespace velmora::host
