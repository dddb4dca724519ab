// The control socket: taking its path, the server's exchange, and the client.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <thread>

#include "engine_commands.hpp"
#include "socket_fixture.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/testing/instrumented.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::launch::control_socket {
namespace {

using namespace std::chrono_literals;

using testing::listening_at;

// Returns an invalid OwnedFd when the connect fails, so callers check valid().
OwnedFd connected_to(const std::filesystem::path& path) {
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!line_socket::connect(fd.get(), path)) return OwnedFd();
    return fd;
}

TEST(ControlAddress, LiesInTheRuntimeDirectoryOrTheTemporaryOne) {
    const char* tmp = std::getenv("TMPDIR");
    // Mirrors the fallback the address takes: TMPDIR when it is set and not empty, /tmp otherwise.
    const std::string temporary = tmp && *tmp ? tmp : "/tmp";
    // Given a runtime directory, the socket is named velmora-ipc.<n>.sock inside it, with 42
    // giving "velmora-ipc.42.sock".
    EXPECT_EQ(address("/run/user/7", 42), "/run/user/7/velmora-ipc.42.sock");
    EXPECT_EQ(address(std::nullopt, 42), std::filesystem::path(temporary) / "velmora-ipc.42.sock");
    EXPECT_EQ(address("", 42), "velmora-ipc.42.sock") << "an empty runtime directory is the working directory";
    // A runtime directory that is not UTF-8 is treated like an absent one, so the temporary
    // directory is used.
    EXPECT_EQ(address(std::string("/run/\xff"), 42), std::filesystem::path(temporary) / "velmora-ipc.42.sock");
}

class ControlTake : public ::testing::Test {
protected:
    testing::TempFolder folder;
    std::filesystem::path path = folder.path() / "velmora-ipc.1.sock";
};

TEST_F(ControlTake, TakesAFreePathOrALeftoverSocketWithMode0600) {
    { OwnedFd leftover = listening_at(path); }
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    {
        auto control = take(path);
        ASSERT_TRUE(control) << control.error().message();
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // Only the permission bits are compared: the owner may read and write, nobody else may.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(connected_to(path).valid());
        // The private folder it was made in is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
    // Destroying the Control at the block's end removes its socket file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST_F(ControlTake, RefusesToDisturbAnythingElse) {
    // A regular file at the path is refused, and its contents are still "mine" afterwards.
    compositor::testing::put(path.string(), "mine");
    auto file = take(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), path.string() + " is not a socket, and it is where a desktop's control socket "
                                                      "goes. Nothing here will delete it; move it out of the way.");
    EXPECT_EQ(compositor::testing::contents(path.string()), "mine");
    // Removed so the next case starts from a free path.
    std::filesystem::remove(path);

    // A socket with a live listener is refused as well. Only a socket that nothing answers is
    // taken.
    OwnedFd someone = listening_at(path);
    auto answered = take(path);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message(),
              "something is already answering at " + path.string() +
                  ", and that name belongs to this process. Nothing here will take a socket away from whatever is "
                  "serving on it; find out what that is.");

    // 120 characters plus the folder cannot fit in a Unix socket address, and take reports
    // NotFound.
    const std::filesystem::path long_path = folder.path() / std::string(120, 'x');
    auto too_long = take(long_path);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "could not take the control socket at " + long_path.string() + ": NotFound");
}

class ControlServer : public ControlTake {
protected:
    // Every ControlServer test starts with the path taken and answering. The context names a
    // command.sock and a chrome.sock that nothing serves here.
    void SetUp() override {
        auto taken = take(path);
        ASSERT_TRUE(taken);
        // Kept in the fixture so the socket stays taken for the whole test.
        control.emplace(std::move(taken).value());
        control::AnsweringContext context{
            std::make_shared<control::ServedShell>(control::Shell{"/s", "shell.js"}, folder.path() / "command.sock"),
            std::make_shared<const control::SettingsFiles>(), folder.path() / "command.sock",
            folder.path() / "chrome.sock"};
        ASSERT_TRUE(answering(control->listener(), context));
    }

    // What socat, sending `input`, gets back.
    std::string over_socat(const std::string& input) {
        const std::string in = folder.at("in"), out = folder.at("out");
        compositor::testing::put(in, input);
        // socat reads its request from this file. Once the file's end is reached, "-t 10" gives
        // the reply up to 10 seconds before socat quits.
        OwnedFd input_fd(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
        pid_t pid = compositor::testing::spawn_program({"socat", "-t", "10", "-", "UNIX-CONNECT:" + path.string()}, {},
                                                        {.input = input_fd.get(), .output_file = out});
        // socat must have exited before its output file is read.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return compositor::testing::contents(out);
    }

    std::optional<Control> control;
};

// The server reads one line. A second line goes unanswered, a request without a newline is still
// answered, and an empty request gives the EOF error. A refusal quotes the line without its
// newline.
TEST_F(ControlServer, RefusesWhatIsNoRequestOverSocat) {
    struct Case {
        const char* input;
        const char* response;
    } cases[] = {
        {"{\"type\":\"which_shell\"} x\n",
         R"({"type":"refused","why":"'{\"type\":\"which_shell\"} x' is not a request this desktop knows: trailing characters at line 1 column 24"})"},
        {"\n", R"({"type":"refused","why":"'' is not a request this desktop knows: EOF while parsing a value at line 1 column 0"})"},
        {"", R"({"type":"refused","why":"'' is not a request this desktop knows: EOF while parsing a value at line 1 column 0"})"},
        {"{}\n", R"({"type":"refused","why":"'{}' is not a request this desktop knows: missing field `type` at line 1 column 2"})"},
        {"{\"type\":\"which_shell\",\"type\":\"extensions\"}\n",
         R"({"type":"refused","why":"'{\"type\":\"which_shell\",\"type\":\"extensions\"}' is not a request this desktop knows: duplicate field `type` at line 1 column 28"})"},
        {"5\n",
         R"({"type":"refused","why":"'5' is not a request this desktop knows: invalid type: integer `5`, expected internally tagged enum Request at line 1 column 1"})"},
        {"{\"type\":\"which_shell\"}\n{\"type\":\"settings_files\"}\n", R"({"type":"shell","module":"/s/shell.js"})"},
        {"{\"type\":\"which_shell\"}", R"({"type":"shell","module":"/s/shell.js"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(over_socat(c.input), std::string(c.response) + "\n") << c.input;
}

TEST_F(ControlServer, ASilentClientIsLetGoAfterFiveSeconds) {
    ::testing::internal::CaptureStderr();
    OwnedFd client = connected_to(path);
    const auto start = std::chrono::steady_clock::now();
    pollfd ready{client.get(), POLLIN, 0};
    // A 15 s poll leaves room beyond the server's five seconds. A recv of 0 below means the server
    // closed without writing anything.
    ASSERT_EQ(::poll(&ready, 1, 15'000), 1);
    char byte;
    EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0);
    // 4500 ms allows for timer slack below the five seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
    // The bytes of a client that is not UTF-8 get no answer either.
    OwnedFd garbled = connected_to(path);
    // A complete line, but not UTF-8. It is also closed without an answer, and the reason goes to
    // stderr as the second message checked below.
    ASSERT_TRUE(line_socket::write_all(garbled.get(), "\xff\n"));
    EXPECT_EQ(::recv(garbled.get(), &byte, 1, 0), 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("velmora: a command went unanswered: Resource temporarily unavailable (os error 11)\n"),
              std::string::npos) << errors;
    EXPECT_NE(errors.find("velmora: a command went unanswered: stream did not contain valid UTF-8\n"), std::string::npos)
        << errors;
}

TEST_F(ControlServer, AskGetsTheResponse) {
    auto shell = ask(path, control::requests::WhichShell{}, 5s);
    ASSERT_TRUE(shell) << shell.error().message();
    EXPECT_EQ(*shell, control::Response(control::responses::Shell{"/s/shell.js"}));
    // No engine serves the context's command.sock here. The request still comes back as a Refused
    // response, not as an ask error.
    auto refused = ask(path, control::requests::Extensions{}, 5s);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<control::responses::Refused>(*refused));
}

// The threads of this process.
std::size_t threads() {
    // Linux lists one entry per thread under /proc/self/task.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// What the server answers a client that sends `request` (written on a thread of its own, so a
// server that stops reading cannot hold the test), read up to the end.
std::string answer_to(const std::filesystem::path& path, const std::string& request) {
    OwnedFd client = connected_to(path);
    // A server that stops reading would block this write. The shutdown below wakes it so the join
    // can finish.
    std::thread writer([&] { (void)line_socket::write_all(client.get(), request); });
    std::string answer;
    char buffer[4096];
    // Reads until the server closes or the read fails.
    for (ssize_t got; (got = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::shutdown(client.get(), SHUT_RDWR);
    writer.join();
    return answer;
}

// Each attack is followed by the same checks: the server's threads are back within their bound
// (the silent clients' attack checks it while they hold every place), and the next client is
// answered at once, well within the exchange time-out that a held place would cost it.
TEST_F(ControlServer, AttacksStayBoundedAndTheNextClientIsAnswered) {
    // The baseline before any attack. The bound is one thread above one per exchange place.
    const std::size_t idle = threads();
    const std::size_t most_threads = idle + most_exchanges + 1;
    const auto answer_time = [&] {
        return velmora::testing::time_of([&] {
            auto shell = ask(path, control::requests::WhichShell{}, 5s);
            EXPECT_TRUE(shell) << shell.error().message();
        });
    };
    // What "at once" is on this machine now.
    const velmora::testing::Promptness answered(answer_time);
    struct Attack {
        const char* name;
        std::function<void()> run;
    } attacks[] = {
        {"a request line one byte past the limit",
         [&] {
             // One byte past largest_request with no newline. The server answers with the length
             // refusal, not a parse error.
             const std::string answer = answer_to(path, std::string(largest_request + 1, 'x'));
             EXPECT_EQ(answer, R"({"type":"refused","why":"the request is longer than the )" +
                                   std::to_string(largest_request) + R"( bytes a request may have"})" "\n");
         }},
        {"an unknown request, quoted as a short prefix",
         [&] {
             // A 65536-byte tag is an unknown variant. The refusal quotes only a prefix ending in
             // "…", so the answer stays under 2048 bytes.
             const std::string answer = answer_to(path, "{\"type\":\"" + std::string(65536, 'y') + "\"}\n");
             EXPECT_TRUE(answer.starts_with(R"({"type":"refused","why":"'{\"type\":\"yyy)")) << answer.substr(0, 200);
             EXPECT_NE(answer.find("\u2026' is not a request this desktop knows"), std::string::npos);
             EXPECT_LT(answer.size(), 2048u);
         }},
        {"more silent clients than places",
         [&] {
             std::vector<OwnedFd> silent;
             // 16 more silent clients than there are places. Threads rise to fill every place, and
             // after 200 ms they still must not pass the bound, so the extra connections wait
             // without threads of their own.
             for (std::size_t i = 0; i < most_exchanges + 16; ++i) silent.push_back(connected_to(path));
             EXPECT_TRUE(velmora::testing::eventually([&] { return threads() >= idle + most_exchanges; }));
             std::this_thread::sleep_for(200ms);
             // Instrumented builds add threads of their own, so the count is only checked without
             // them.
             if (!velmora::testing::instrumented) {
                 EXPECT_LE(threads(), most_threads);
             }
         }},
        {"no descriptors left",
         [&] {
             ::testing::internal::CaptureStderr();
             rlimit was{};
             ::getrlimit(RLIMIT_NOFILE, &was);
             rlimit few = was;
             // The limit is capped at 4096 so that filling every descriptor below takes at most
             // that many dups.
             few.rlim_cur = std::min<rlim_t>(was.rlim_cur, 4096);
             ::setrlimit(RLIMIT_NOFILE, &few);
             std::vector<OwnedFd> filler;
             // dup fails once no descriptor is left, which ends the loop.
             for (OwnedFd fd; (fd = OwnedFd(::dup(STDIN_FILENO))).valid();) filler.push_back(std::move(fd));
             // The client takes the last descriptor, so the server has none to accept it with.
             filler.pop_back();
             OwnedFd waiting = connected_to(path);
             ASSERT_TRUE(waiting.valid());
             rusage before{}, after{};
             ::getrusage(RUSAGE_SELF, &before);
             // For 1.5 s the server cannot accept. The CPU used over that time shows whether its
             // accept loop waits or spins.
             std::this_thread::sleep_for(1500ms);
             ::getrusage(RUSAGE_SELF, &after);
             // The descriptors and the limit are restored before the checks, so the server can
             // answer the follow-up client.
             filler.clear();
             ::setrlimit(RLIMIT_NOFILE, &was);
             const auto cpu = [](const rusage& r) {
                 // User and system time together.
                 return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                        std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
             };
             EXPECT_LT(cpu(after) - cpu(before), 300ms) << "the accept thread spins";
             const std::string errors = ::testing::internal::GetCapturedStderr();
             std::size_t complaints = 0;
             // Advancing `at` by one past each match counts every occurrence, even ones that are
             // close together.
             for (std::size_t at = 0; (at = errors.find("a command did not arrive", at)) != std::string::npos; ++at)
                 ++complaints;
             EXPECT_GE(complaints, 1u);
             // Between one and three complaints in 1.5 s: the failure is reported, but not on
             // every retry.
             EXPECT_LE(complaints, 3u) << errors.substr(0, 400);
         }},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        // The last attack's exchanges are over, and their descriptors closed.
        EXPECT_TRUE(velmora::testing::eventually([&] { return threads() <= idle; }));
        attack.run();
        // The bound counts the places held: a thread that gave its place back may still be on
        // its way out while the next connection's thread starts, as when the silent clients
        // all close at once, so the count is waited for.
        if (!velmora::testing::instrumented) {
            EXPECT_TRUE(velmora::testing::eventually([&] { return threads() <= most_threads; })) << threads();
        }
        // The next client's round trip must fall under the bound that Promptness derives from its
        // unloaded sample and 2 s.
        EXPECT_LT(answer_time(), answered.bound(2s)) << answered.unloaded().count() << " ms unloaded";
    }
}

class ControlAsk : public ControlTake {};

TEST_F(ControlAsk, SaysWhatWentWrong) {
    const std::string at = path.string();
    // Nothing listens at the path yet, so the connection is refused.
    auto nothing = ask(path, control::requests::WhichShell{}, 5s);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(),
              "no desktop is running here \u2014 nothing is answering at " + at +
                  ". A desktop that was killed outright leaves its socket behind and leaves VELMORA_SOCK pointing at "
                  "it, so this is also what the terminals that outlived one see.");
    // Trailing whitespace after a response is allowed. Two objects on one line are not a response,
    // and the line is quoted. Nothing at all means no answer. A long line is quoted as "{", then
    // quoted_limit - 4 'z's, then the 3-byte "…": exactly quoted_limit bytes.
    struct Case {
        std::string reply;
        std::string outcome;
    } cases[] = {
        {"{\"type\":\"opened\"}   \n", "Opened"},
        {"{\"type\":\"opened\"} {\"type\":\"opened\"}\n",
         "the desktop at " + at + " answered something that is not a response: {\"type\":\"opened\"} {\"type\":\"opened\"}"},
        {"", "the desktop answering at " + at + " took the command and did not answer. It is running and it is not "
                                                 "serving its control socket."},
        {"{" + std::string(10000, 'z') + "\n",
         "the desktop at " + at + " answered something that is not a response: {" +
             std::string(line_socket::quoted_limit - 4, 'z') + "\u2026"},
    };
    for (const auto& c : cases) {
        testing::Replay replay(path, c.reply);
        ASSERT_TRUE(replay.ready());
        // Generous, for a busy machine.
        auto r = ask(path, control::requests::WhichShell{}, 60s);
        EXPECT_EQ(r ? control::debug_text(*r) : r.error().message(), c.outcome);
    }
    // An answer one byte past the limit, written whole however slowly the machine goes.
    {
        OwnedFd listener = listening_at(path);
        std::thread desktop([&] {
            // Accepts once and writes largest_answer + 1 bytes and a newline. The client rejects
            // the answer for its length alone.
            OwnedFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            (void)line_socket::write_all(client.get(), std::string(largest_answer + 1, 'z') + "\n");
        });
        auto r = ask(path, control::requests::WhichShell{}, 30s);
        desktop.join();
        EXPECT_EQ(r ? control::debug_text(*r) : r.error().message(),
                  "the desktop at " + at + " answered something that is not a response: an answer longer than the " +
                      std::to_string(largest_answer) + " bytes it may have");
        // Frees the path so that listening_at can bind it again below.
        std::filesystem::remove(path);
    }
    // A desktop that never takes the connection off its queue.
    OwnedFd stuck = listening_at(path);
    // The kernel queues the connection, so the connect succeeds. But nothing accepts or answers,
    // so the 200 ms expires as NoAnswer.
    auto silent = ask(path, control::requests::WhichShell{}, 200ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, AskError::Kind::NoAnswer);
    control::requests::LoadUnpacked bad;
    bad.directory = std::string("/\xff");
    // The stuck listener is still there, yet the kind is NotText, not NoAnswer.
    auto not_text = ask(path, bad, 5s);
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().kind, AskError::Kind::NotText);
}

}  // namespace
}  // namespace velmora::launch::control_socket
