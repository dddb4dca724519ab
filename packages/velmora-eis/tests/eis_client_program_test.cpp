// The line-driven test client against the server's end: requests typed on its standard
// input reach the server, events come out as lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "pair.hpp"
#include "velmora/testing/child_process.hpp"

namespace velmora::eis {
namespace {

// Runs the velmora-eis-client program as a child process holding one end of a socket pair, keeps
// the server's end in the test, and drives the program by writing command lines to its standard
// input. Program spawns the child and owns the pipes. line_starting and request_until both go
// through serve_until, which flushes and dispatches the server's Connection and collects the
// child's printed output, so the server makes progress only while a test waits on one of them.
// Tests check the requests the server decoded and the lines the program printed, then wait for its
// exit status.
constexpr Interface eis_client_program_pointer_kind[] = {Interface::Pointer, Interface::Scroll, Interface::Button};
constexpr Interface eis_client_program_keyboard_kind[] = {Interface::Keyboard};
constexpr Interface eis_client_program_every_kind[] = {Interface::Pointer, Interface::PointerAbsolute, Interface::Scroll,
                                    Interface::Button, Interface::Keyboard, Interface::Touchscreen};

// velmora-eis-client on one end of a socket pair, the server's end on the other.
class Program {
public:
    // role is "sender" or "receiver", and through_environment chooses whether the descriptor
    // number is given in VELMORA_EIS_SOCKET or with --fd.
    Program(const char* role, bool through_environment) {
        auto [server_end, client_end] = testing::socket_pair();
        ::fcntl(client_end.get(), F_SETFD, 0);  // the child inherits this one
        int input[2], output[2];
        // Both pipes are close-on-exec, so only the ends placed on the child's stdin and stdout
        // through dup2 reach it.
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        input_ = OwnedFd(input[1]);
        output_ = OwnedFd(output[0]);
        OwnedFd child_input(input[0]), child_output(output[1]);
        const std::string fd = std::to_string(client_end.get());
        std::vector<std::string> argv = {VELMORA_EIS_CLIENT, role};
        // The child gets only PATH, so no inherited socket variable can steer it.
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
        if (through_environment) environment.push_back("VELMORA_EIS_SOCKET=" + fd);
        else argv.insert(argv.end(), {"--fd", fd});
        velmora::testing::ChildOptions options{.environment = &environment};
        options.files.dup2(child_input.get(), STDIN_FILENO).dup2(child_output.get(), STDOUT_FILENO);
        pid_ = velmora::testing::spawn_child(argv, options);
        EXPECT_GT(pid_, 0);
        server_.emplace(std::move(server_end));
    }

    // A child still running is killed and reaped; exit_status sets pid_ to -1, so a child already
    // waited on is not waited on twice.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    Connection& server() { return *server_; }

    void type(const std::string& lines) {
        // The whole command text is written at once, and a short write fails the test.
        ASSERT_EQ(::write(input_.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    }

    // Serves the connection until the program prints a line beginning with `prefix`.
    std::string line_starting(const std::string& prefix) {
        std::string found;
        serve_until([&] {
            // Whole lines are consumed and lines that do not match are discarded, so calls must
            // ask for lines in the order the program prints them; a partial line stays in printed_
            // for the next read.
            for (size_t end; (end = printed_.find('\n')) != std::string::npos;) {
                std::string line = printed_.substr(0, end);
                printed_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Serves the connection until a request matches.
    void request_until(const std::function<bool(const Message&)>& done) {
        // Only the newest request is tested, so the condition must match the last request to
        // arrive during a round of dispatching.
        serve_until([&] { return !requests.empty() && done(requests.back()); });
    }

    int exit_status() {
        int status = -1;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        // -1 stands for a child that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<Message> requests;

private:
    void serve_until(const std::function<bool()>& done) {
        // Each wait gets 30 seconds; on timeout the assertion returns from serve_until, and
        // line_starting then returns an empty string.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still waiting; printed so far: " << printed_;
            // Flushes first so that events the test queued reach the program before the wait.
            ASSERT_TRUE(server_->flush().ok());
            // Polls the server socket and the program's output with a one-second timeout, so the
            // deadline is checked at least once a second.
            pollfd fds[2] = {{server_->fd(), POLLIN, 0}, {output_.get(), POLLIN, 0}};
            ::poll(fds, 2, 1000);
            if (fds[0].revents) {
                Connection::Dispatched got = server_->dispatch();
                for (Connection::Incoming& in : got.incoming)
                    if (in.kind == Connection::Incoming::Kind::Request) requests.push_back(std::move(in.request));
            }
            if (fds[1].revents) {
                char buffer[4096];
                const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
                // Reads are appended as raw bytes; splitting into lines happens in line_starting.
                if (n > 0) printed_.append(buffer, static_cast<size_t>(n));
            }
        }
    }

    pid_t pid_ = -1;
    OwnedFd input_;
    OwnedFd output_;
    std::string printed_;
    std::optional<Connection> server_;
};

TEST(EisClientProgram, SendsTheRequestsTypedOnItsInput) {
    Program program("sender", false);
    program.line_starting("connected");
    EXPECT_EQ(program.server().context_type(), ContextType::Sender);
    program.server().add_seat("velmora", eis_client_program_every_kind);
    program.line_starting("ei_seat.done");
    // The bind names pointer, button and keyboard, and the decoded capabilities come back in that
    // order.
    program.type("bind pointer button keyboard\n");
    program.request_until([](const Message& m) { return m.is(Interface::Seat, request::seat::bind); });
    EXPECT_EQ(Connection::capabilities(program.requests.back().u64(0)),
              (std::vector<Interface>{Interface::Pointer, Interface::Button, Interface::Keyboard}));
    // The bind request's object is the seat id as the server knows it, which add_device needs.
    const uint64_t seat = program.requests.back().object;
    for (auto [name, kind] : {std::pair{"pointer", std::span<const Interface>(eis_client_program_pointer_kind)},
                              std::pair{"keyboard", std::span<const Interface>(eis_client_program_keyboard_kind)}}) {
        program.server().resume(program.server().add_device(seat, name, DeviceType::Virtual, kind));
        program.line_starting("ei_device.resumed");
    }
    // Clearing leaves only the requests that come from the typed commands below.
    program.requests.clear();
    // The commands name no device; the expected output shows start_emulating, frame and
    // stop_emulating going to both bound devices, while motion and button go to the pointer and
    // key goes to the keyboard.
    program.type("start_emulating 1\nmotion 3 -4\nbutton 272 press\nkey 30 press\nframe 5\nstop_emulating\ndisconnect\n");
    program.request_until([](const Message& m) { return m.is(Interface::Connection, request::connection::disconnect); });
    const std::string serial = std::to_string(program.server().last_serial());
    std::vector<std::string> lines;
    for (const Message& request : program.requests) lines.push_back(describe(request, true));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ei_device.start_emulating(" + serial + ", 1)", "ei_device.start_emulating(" + serial + ", 1)",
                         "ei_pointer.motion_relative(3, -4)", "ei_button.button(272, 1)", "ei_keyboard.key(30, 1)",
                         "ei_device.frame(" + serial + ", 5)", "ei_device.frame(" + serial + ", 5)",
                         "ei_device.stop_emulating(" + serial + ")", "ei_device.stop_emulating(" + serial + ")",
                         "ei_connection.disconnect()"}));
    // The typed disconnect ends the program with status 0.
    EXPECT_EQ(program.exit_status(), 0);
}

TEST(EisClientProgram, PrintsTheEventsOfAReceiverAndEndsWhenDisconnected) {
    Program program("receiver", true);
    program.line_starting("connected");
    EXPECT_EQ(program.server().context_type(), ContextType::Receiver);
    const uint64_t seat = program.server().add_seat("velmora", eis_client_program_every_kind);
    program.line_starting("ei_seat.done");
    program.type("bind pointer keyboard\n");
    program.request_until([](const Message& m) { return m.is(Interface::Seat, request::seat::bind); });
    Connection& server = program.server();
    const uint64_t pointer = server.add_device(seat, "pointer", DeviceType::Virtual, eis_client_program_pointer_kind);
    const uint64_t keyboard = server.add_device(seat, "keyboard", DeviceType::Virtual, eis_client_program_keyboard_kind);
    const std::string text = "xkb_keymap {\n};";
    OwnedFd keymap(::memfd_create("keymap", MFD_CLOEXEC));
    ASSERT_EQ(::write(keymap.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The keymap text holds a newline; the program prints the text on one line with a space in its
    // place, as the check below expects.
    server.keymap(keyboard, std::move(keymap), static_cast<uint32_t>(text.size()));
    server.start_emulating(pointer, 7);
    // The expected line is built now, while last_serial still matches the serial sent with
    // start_emulating.
    const std::string started = "ei_device.start_emulating(" + std::to_string(server.last_serial()) + ", 7)";
    server.motion_relative(pointer, 1.0f, 2.5f);
    server.key(keyboard, 30, true);
    EXPECT_EQ(program.line_starting("keymap:"), "keymap: xkb_keymap { };");
    EXPECT_EQ(program.line_starting("ei_device.start_emulating"), started);
    EXPECT_EQ(program.line_starting("ei_pointer"), "ei_pointer.motion_relative(1, 2.5)");
    EXPECT_EQ(program.line_starting("ei_keyboard"), "ei_keyboard.key(30, 1)");
    server.disconnect(DisconnectReason::Disconnected, "the session closed");
    // The program prints the Disconnected reason as 0 and the explanation in quotes, then exits on
    // its own with status 0.
    EXPECT_EQ(program.line_starting("ei_connection.disconnected"),
              "ei_connection.disconnected(" + std::to_string(server.last_serial()) + ", 0, \"the session closed\")");
    EXPECT_EQ(program.exit_status(), 0);
}

}  // namespace
}  // namespace velmora::eis
