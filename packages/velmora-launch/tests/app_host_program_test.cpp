// The app host program through the driver that plays the engine's side, against a desktop
// played by the test's threads: its start-up and frame failures word for word, answers in
// order, an answer too large for the app, and change notices that never split an answer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driven_host.hpp"
#include "program.hpp"
#include "socket_fixture.hpp"
#include "support/spawn_program.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::launch::testing {
namespace {


// A desktop at `socket`, played by threads of the test, answering each connection by the
// request's type: its settings files name `config`, its extensions come with their keys out of
// order, everything else is refused. A thread per connection, so many asks at once never wait
// on one another or on a process start.
class ThreadDesktop {
public:
    // Builds the settings_files reply, then binds a listening Unix socket. `ready_` stays false if
    // the socket cannot be made, or if the path does not fit in `sun_path` with room left for its
    // terminating zero.
    ThreadDesktop(const TempFolder& folder, const std::string& config) : socket_(folder.at("velmora.sock")) {
        files_ = R"({"type":"settings_files","files":{"config":")" + config +
                 R"(","evaluated":null,"shell":null,"options":null}})";
        listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (!listener_.valid() || socket_.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, socket_.c_str(), socket_.size());
        ready_ = ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_.get(), SOMAXCONN) == 0;
        // The accepting thread starts only on a bound, listening socket, so the destructor joins
        // it only when it exists.
        if (ready_) accepting_ = std::thread([this] { accept_all(); });
    }
    ~ThreadDesktop() {
        // Wakes the accept with an error; the connections end on their own.
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (accepting_.joinable()) accepting_.join();
        // The serving threads are joined only after the accepting thread, since only that thread
        // adds to `serving_`.
        for (std::thread& serving : serving_) serving.join();
    }
    ThreadDesktop(const ThreadDesktop&) = delete;
    ThreadDesktop& operator=(const ThreadDesktop&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }

private:
    void accept_all() {
        for (;;) {
            // EINTR is retried. Any other failure ends the loop, and this is how the destructor's
            // shutdown stops it.
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The descriptor is owned by the thread's callable through a shared pointer, so it is
            // closed when that thread's callable is destroyed.
            serving_.emplace_back([this, connection = std::make_shared<OwnedFd>(fd)] { answer(connection->get()); });
        }
    }
    // Reads one request line a byte at a time, up to a newline or the end. The reply is chosen by
    // finding the type's quoted name anywhere in that line.
    void answer(int connection) const {
        std::string line;
        char byte = 0;
        while (::read(connection, &byte, 1) == 1 && byte != '\n') line += byte;
        std::string reply = R"({"type":"refused","why":"not here"})";
        if (line.find(R"("settings_files")") != std::string::npos) {
            reply = files_;
        } else if (line.find(R"("extensions")") != std::string::npos) {
            // The extension's keys are out of order on purpose, so the host's sorting shows in its
            // answer.
            reply = R"({"type":"extensions","extensions":[{"version":"1","name":"N","id":"x","description":"d","enabled":true,"options_url":null}]})";
        }
        reply += '\n';
        // Loops over partial writes and gives up on an error or on a zero-byte write.
        for (std::string_view left = reply; !left.empty();) {
            const ssize_t put = ::write(connection, left.data(), left.size());
            if (put <= 0) return;
            left.remove_prefix(std::size_t(put));
        }
    }

    std::string socket_;
    std::string files_;
    OwnedFd listener_;
    bool ready_ = false;
    std::thread accepting_;
    std::vector<std::thread> serving_;  // only the accepting thread adds, until it is joined
};

// The driver run on `lines` as its input.
Ran drive(const TempFolder& folder, const std::vector<std::string>& lines, std::vector<std::string> environment) {
    // Each given line ends with a newline. The cases below show that lines beginning with `!` tell
    // the driver to send raw, partial or length-only bytes instead of a JSON line.
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    compositor::testing::put(folder.at("input"), input);
    // A fixed PATH keeps the run from depending on the test's own environment.
    environment.push_back("PATH=/usr/bin:/bin");
    // Runs the driver with the host program as its argument, from `/`, with the input file as
    // standard input.
    return run({app_host_driver(), app_host()}, environment, "/", folder.at("input"));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AppHostProgram, StartUpAndFrameFailuresAreWordForWord) {
    TempFolder folder;
    compositor::testing::put(folder.at("velmora.json"), "{}");
    ThreadDesktop desktop(folder, folder.at("velmora.json"));
    ASSERT_TRUE(desktop.ready());
    const std::string nowhere = folder.at("nobody.sock");
    const std::string sock = "VELMORA_SOCK=" + desktop.socket();
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> input;
        int status;
        std::string err;
    };
    // Start-up failures exit 1 with the host's message on stderr. Input that ends before a frame
    // or inside a length exits 0 in silence; a cut body, an empty body or trailing text after a
    // value exits 1. The not-running message is built from the same `AskError` the host uses, so
    // its wording is not repeated here.
    const std::vector<Case> cases = {
        {"no socket named", {}, {R"({"type":"read"})"}, 1,
         "velmora-app-host: VELMORA_SOCK is not set, so there is no desktop here to ask. A desktop puts it in the "
         "environment of everything it starts \u2014 run this from a terminal inside the desktop you mean, or set "
         "VELMORA_SOCK to its socket.\n"},
        {"nothing listening", {"VELMORA_SOCK=" + nowhere}, {}, 1,
         "velmora-app-host: " +
             control_socket::AskError{control_socket::AskError::Kind::NotRunning, nowhere}.message() + "\n"},
        {"a length above 16 MiB", {sock}, {"!length 16777217"}, 1,
         "velmora-app-host: cannot read the app: a 16777217-byte message is larger than any file the app edits\n"},
        {"empty input", {sock}, {}, 0, ""},
        {"input ending inside a length", {sock}, {"!raw ab"}, 0, ""},
        {"input ending inside a body", {sock}, {"!partial 20 0123456789"}, 1,
         "velmora-app-host: cannot read the app: failed to fill whole buffer\n"},
        {"an empty body", {sock}, {"!length 0"}, 1,
         "velmora-app-host: cannot read the app: EOF while parsing a value at line 1 column 0\n"},
        {"text after the value", {sock}, {R"({"type":"read"} x)"}, 1,
         "velmora-app-host: cannot read the app: trailing characters at line 1 column 17\n"},
    };
    // Nothing is ever written to stdout in these cases, since each one ends before any answer.
    for (const Case& c : cases) {
        const Ran ran = drive(folder, c.input, c.environment);
        EXPECT_EQ(ran.status, c.status) << c.name;
        EXPECT_EQ(ran.err, c.err) << c.name;
        EXPECT_EQ(ran.out, "") << c.name;
    }
}

TEST(AppHostProgram, AnswersComeInOrderWithSortedKeysAndEchoedIds) {
    TempFolder folder;
    compositor::testing::put(folder.at("velmora.json"), "{}");
    ThreadDesktop desktop(folder, folder.at("velmora.json"));
    ASSERT_TRUE(desktop.ready());
    // The first request has an unknown type and no id. The second asks for extensions with id 7.
    // The third has a string id that the desktop refuses, and that refusal reaches the app.
    const Ran ran = drive(folder, {R"({"type":"stored"})", R"({"id":7,"type":"extensions"})", R"({"type":"open_url","url":"u","id":"o"})"},
                          {"VELMORA_SOCK=" + desktop.socket()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto answers = lines_of(ran.out);
    ASSERT_EQ(answers.size(), 3u) << ran.out;
    // Only the start is compared, because the list of known variants goes on past it.
    EXPECT_TRUE(answers[0].starts_with(
        R"({"id":null,"type":"refused","why":"{\"type\":\"stored\"} is not a request this host knows: unknown variant `stored`, expected one of `read`, )"))
        << answers[0];
    // The desktop's out-of-order keys come back sorted, with the numeric id echoed.
    EXPECT_EQ(answers[1],
              R"({"extensions":[{"description":"d","enabled":true,"id":"x","name":"N","options_url":null,"version":"1"}],"id":7,"type":"extensions"})");
    // A desktop refusal is passed on with the request's string id.
    EXPECT_EQ(answers[2], R"({"id":"o","type":"refused","why":"not here"})");
}

TEST(AppHostProgram, AnAnswerTooLargeForTheAppIsRefusedAndServingGoesOn) {
    TempFolder folder;
    const std::string config = folder.at("velmora.json");
    // 17 MiB of leading spaces make the read answer larger than an app takes, while the config
    // stays valid JSON.
    compositor::testing::put(config, std::string(17 * 1024 * 1024, ' ') + "{}");
    ThreadDesktop desktop(folder, config);
    ASSERT_TRUE(desktop.ready());
    const Ran ran = drive(folder, {R"({"type":"read","id":1})", R"({"type":"extensions","id":2})"},
                          {"VELMORA_SOCK=" + desktop.socket()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto answers = lines_of(ran.out);
    ASSERT_EQ(answers.size(), 2u);
    // {"config":{"path":…,"text":…,"writable":true},"evaluated":null,"options":null,"shell":null,"type":"files","id":1}
    const std::size_t reply = 17 * 1024 * 1024 + 2 + config.size() +
                              std::string(R"({"config":{"path":"","text":"","writable":true},"evaluated":null,"id":1,"options":null,"shell":null,"type":"files"})").size();
    EXPECT_EQ(answers[0], R"({"id":1,"type":"refused","why":"a )" + std::to_string(reply) +
                              R"(-byte reply is larger than an app takes"})");
    // The host keeps serving after refusing the oversized answer.
    EXPECT_TRUE(answers[1].starts_with(R"({"extensions":)")) << answers[1];
}

TEST(AppHostProgram, AnEditorsSaveSendsANoticeThatNeverSplitsAnAnswer) {
    TempFolder folder;
    const std::string config = folder.at("velmora.json");
    compositor::testing::put(config, R"({"theme":{"mode":"dark"}})");
    ThreadDesktop desktop(folder, config);
    ASSERT_TRUE(desktop.ready());
    DrivenHost host({"VELMORA_SOCK=" + desktop.socket()});
    ASSERT_TRUE(host.started());
    // The first answer says start-up, and so the watch, is done.
    const std::string read = R"({"type":"read"})";
    ASSERT_TRUE(host.say(read));
    // Waiting for the first files answer makes sure the watch is in place before any edits begin.
    ASSERT_TRUE(host.line_with("\"files\""));
    std::atomic<bool> editing = true;
    std::thread editor([&] {
        // The editor saves at least 3 times, and keeps saving while reads are still being sent, up
        // to 200 saves.
        for (int i = 0; i < 3 || (editing.load() && i < 200); ++i)
            run({"/bin/sed", "-i", "s/dark/dark/", config}, {"PATH=/usr/bin:/bin"});
    });
    int asked = 1;
    // With the first read, this makes 200 reads in all, and `asked` ends at 200.
    for (; asked < 200; ++asked) ASSERT_TRUE(host.say(read));
    editing = false;
    editor.join();
    EXPECT_EQ(host.finish(), 0);
    int answers = 0, notices = 0;
    // Every line must parse whole. A notice written into the middle of an answer would break that
    // line, so each line must be either exactly the notice or a files answer.
    for (const auto& line : host.lines()) {
        auto value = json::parse(line);
        ASSERT_TRUE(value) << line.substr(0, 80);
        const json::Value* type = value->find("type");
        ASSERT_NE(type, nullptr);
        if (type->as_string() == "changed") {
            EXPECT_EQ(line, R"({"type":"changed"})");
            ++notices;
        } else {
            EXPECT_EQ(type->as_string(), "files") << line;
            ++answers;
        }
    }
    // Every read is answered exactly once, and at least one save was heard.
    EXPECT_EQ(answers, asked);
    EXPECT_GE(notices, 1);
}

}  // namespace
}  // namespace velmora::launch::testing
