// The app host's round trips, each beside the same work without it: "read" and a relayed
// "extensions" beside the same request sent straight to the control socket; a 16 MiB checked
// write beside cat into the same file; and the time from a rename over the configuration to
// the change notice, beside inotifywait -m on the same folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine_commands.hpp"
#include "velmora/invariant.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/control_socket.hpp"

// The process's own environment: Piped appends it after its extra entries, and cat_into passes it
// on unchanged.
extern char** environ;

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// Loops because a write to a pipe may take fewer bytes than asked, as a 16 MiB frame will; any
// return of zero or less fails the check instead of being retried.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "the bytes are written");
        done += static_cast<std::size_t>(n);
    }
}

// Reads until exactly `size` bytes have come; an end of file (the program closed its output)
// returns zero and fails the check.
void read_exactly(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        check(n > 0, "the bytes come");
        got += static_cast<std::size_t>(n);
    }
}

// A running program with pipes on its standard input and output.
struct Piped {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output

    // Both pipes are close-on-exec, so the spawned program keeps only the ends that dup2 puts on
    // its standard input and output. The extra entries are placed ahead of the inherited
    // environment.
    Piped(std::vector<std::string> argv, const std::vector<std::string>& extra_environment) {
        int to[2], from[2];
        check(::pipe2(to, O_CLOEXEC) == 0 && ::pipe2(from, O_CLOEXEC) == 0, "pipes are made");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
        std::vector<std::string> environment(extra_environment);
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        // posix_spawnp searches PATH for argv[0]; the pointer vectors point into `argv` and
        // `environment`, which outlive the call.
        check(::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, bench::pointers(argv).data(),
                             bench::pointers(environment).data()) == 0,
              "the program starts");
        // The child's ends are closed here so that the child holds the only write end of its
        // output; without that, reading `out` could never reach end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(to[0]);
        ::close(from[1]);
        in = to[1];
        out = from[0];
    }
    // Closing `in` first lets the program see end of file before SIGTERM; waitpid reaps it so no
    // zombie is left.
    ~Piped() {
        ::close(in);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(out);
    }
};

// A 4-byte length in native byte order, then the body. For the 15-byte {"type":"read"} on a
// little-endian machine the prefix is 0F 00 00 00.
std::string framed(const std::string& body) {
    std::string bytes(4, '\0');
    const auto length = static_cast<std::uint32_t>(body.size());
    std::memcpy(bytes.data(), &length, 4);
    return bytes + body;
}

// The reverse of framed: the length prefix, then exactly that many bytes; a zero length gives an
// empty body without a second read.
std::string next_frame(int fd) {
    char length_bytes[4];
    read_exactly(fd, length_bytes, 4);
    std::uint32_t length = 0;
    std::memcpy(&length, length_bytes, 4);
    std::string body(length, '\0');
    read_exactly(fd, body.data(), body.size());
    return body;
}

// The next frame that is not a change notice.
std::string next_answer(int fd) {
    // Only a body that is exactly this change notice is skipped; every other frame is returned as
    // the answer.
    for (;;) {
        std::string body = next_frame(fd);
        if (body != R"({"type":"changed"})") return body;
    }
}

// cat `from` > `to`, run as a shell would.
void cat_into(const std::string& from, const std::string& to) {
    // The child opens `to` truncated as its standard output, as a shell's `>` would; 0644 applies
    // only if the file is created. posix_spawn does not search PATH, hence the full path of cat.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv{"/bin/cat", from};
    pid_t pid = -1;
    check(::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, bench::pointers(argv).data(), environ) == 0,
          "cat starts");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Anything but a normal exit with status 0 fails the check.
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "cat copies the file");
}

// The temporary stream is closed at the end of the statement, so the file is complete and
// truncated to `text` once put returns.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// SIGPIPE is ignored so that a write to a host that has gone returns an error, which write_all's
// check catches, rather than ending the benchmark.
int main() {
    ::signal(SIGPIPE, SIG_IGN);
    bench::TempFolder folder;
    const std::filesystem::path socket = folder.at("velmora-ipc.sock");
    const std::filesystem::path engine_socket = folder.at("command.sock");
    const std::string config = folder.at("velmora.json");
    put(config, R"({"theme":{"mode":"dark"}})");
    auto control = launch::control_socket::take(socket);
    check(control.ok(), "the control socket is taken");
    // The first of the four settings files is the configuration written above; the other three are
    // absent.
    launch::control::AnsweringContext context{
        std::make_shared<launch::control::ServedShell>(launch::control::Shell{folder.path(), "shell.js"}, engine_socket),
        std::make_shared<const launch::control::SettingsFiles>(
            launch::control::SettingsFiles{config, std::nullopt, std::nullopt, std::nullopt}),
        engine_socket, folder.at("chrome.sock")};
    check(launch::control_socket::answering(control->listener(), context).ok(), "the control socket answers");
    // Listens on the engine socket that the context names, so requests passed on to the engine get
    // an answer.
    testing_engine::CommandServer engine(engine_socket);

    // VELMORA_SOCK points the host at the control socket taken above.
    Piped host({VELMORA_APP_HOST_PROGRAM}, {"VELMORA_SOCK=" + socket.string()});
    constexpr int rounds = 2'000;

    // Each sample runs from writing the frame to the host's next answer that is not a change
    // notice. The frame is built once, outside the loop, so building it is not timed.
    auto round_trips = [&](const std::string& request) {
        std::vector<std::int64_t> samples;
        const std::string frame = framed(request);
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            write_all(host.in, frame);
            const std::string answer = next_answer(host.out);
            samples.push_back(bench::nanos_since(start));
            // Checked after the sample is taken, so the search is not timed.
            check(answer.find("refused") == std::string::npos, "the host answers");
        }
        return samples;
    };
    bench::print_percentiles("app host: \"read\", frame in to answer out", round_trips(R"({"type":"read"})"));
    bench::print_percentiles("app host: \"extensions\" relayed, frame in to answer out", round_trips(R"({"type":"extensions"})"));
    // The same work without the host: each request goes straight to the control socket, with a
    // ten-second limit per call.
    auto straight = [&](const launch::control::Request& request) {
        std::vector<std::int64_t> samples;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            check(launch::control_socket::ask(socket, request, std::chrono::seconds(10)).ok(), "the desktop answers");
            samples.push_back(bench::nanos_since(start));
        }
        return samples;
    };
    bench::print_percentiles("control socket: settings_files, straight", straight(launch::control::requests::SettingsFiles{}));
    bench::print_percentiles("control socket: extensions, straight", straight(launch::control::requests::Extensions{}));

    // A configuration just under 16 MiB as a request: one long shell option.
    const std::string big_config =
        R"({"shell_options":{"note":")" + std::string(16 * 1024 * 1024 - 200, 'x') + R"("}})";
    // The configuration comes to 26 + 16,777,016 + 3 = 16,777,045 bytes, 171 under 16 MiB; as a
    // JSON string its inner quotes are escaped, so the frame's body is somewhat longer.
    const std::string write_request = framed(json::to_string(json::Value(
        json::Object{{"type", "write"}, {"file", "config"}, {"text", json::Value(big_config)}})));
    const std::string source = folder.at("big.json");
    put(source, big_config);
    std::vector<std::int64_t> writes, cats;
    for (int i = 0; i < 20; ++i) {
        // Both timings start from the same two-byte file.
        put(config, "{}");
        auto start = Clock::now();
        write_all(host.in, write_request);
        const std::string answer = next_answer(host.out);
        writes.push_back(bench::nanos_since(start));
        check(answer == R"({"id":null,"type":"written"})", "the big configuration is written");
        put(config, "{}");
        start = Clock::now();
        // The cat timing includes spawning and reaping the process.
        cat_into(source, config);
        cats.push_back(bench::nanos_since(start));
    }
    bench::print_percentiles("app host: 16 MiB checked write, frame in to answer out", writes);
    bench::print_percentiles("cat of the same 16 MiB into the same file", cats);

    // Drain whatever notices the writes left, then time renames over the configuration.
    put(config, "{}");
    // Reads notices until the host's output has been quiet for 300 ms.
    for (pollfd ready{host.out, POLLIN, 0}; ::poll(&ready, 1, 300) > 0;) (void)next_frame(host.out);
    // -m keeps watching after each event, and --format %f prints one line per moved_to event,
    // naming the file.
    Piped watcher({"inotifywait", "-m", "-q", "-e", "moved_to", "--format", "%f", folder.path()}, {});
    std::vector<std::int64_t> notices, waits;
    // A sibling in the same folder, so the rename replaces the configuration in place and raises
    // moved_to there.
    const std::string next = folder.at("velmora.json.next");
    char line[256];
    // inotifywait says it is watching on standard error only: renames until it prints one show
    // that it is; their notices and lines are let go.
    for (bool watching = false; !watching;) {
        put(next, "{}");
        std::filesystem::rename(next, config);
        // Any bytes read mark the watch as live; reading continues until the pipe has been quiet
        // for 100 ms, so these warm-up lines are discarded.
        for (pollfd ready{watcher.out, POLLIN, 0}; ::poll(&ready, 1, 100) > 0;) {
            watching = ::read(watcher.out, line, sizeof line) > 0;
            if (!watching) break;
        }
    }
    // Drops the host's notices for the warm-up renames.
    for (pollfd ready{host.out, POLLIN, 0}; ::poll(&ready, 1, 100) > 0;) (void)next_frame(host.out);
    for (int i = 0; i < 200; ++i) {
        // Alternating texts, so that each rename brings bytes different from the file it replaces.
        put(next, i % 2 ? "{}" : "{ }");
        // Taken after put, so only the rename onward is timed.
        const auto start = Clock::now();
        std::filesystem::rename(next, config);
        // Whichever answers first is read first, so that neither waits on the other.
        bool heard = false, printed = false;
        std::size_t got = 0;
        while (!heard || !printed) {
            pollfd ready[2] = {{host.out, POLLIN, 0}, {watcher.out, POLLIN, 0}};
            // Each wait is limited to ten seconds; a timeout fails the check.
            check(::poll(ready, 2, 10'000) > 0, "the rename is noticed");
            if (!heard && ready[0].revents != 0) {
                check(next_frame(host.out) == R"({"type":"changed"})", "the host sends a change notice");
                notices.push_back(bench::nanos_since(start));
                heard = true;
            }
            if (!printed && ready[1].revents != 0) {
                // Appends to any part of the line already read.
                const ssize_t n = ::read(watcher.out, line + got, sizeof line - got);
                check(n > 0, "inotifywait prints the rename");
                got += static_cast<std::size_t>(n);
                // The line may come in pieces: only a final newline, as in the 13 bytes
                // "velmora.json\n", completes it.
                if (line[got - 1] == '\n') {
                    waits.push_back(bench::nanos_since(start));
                    printed = true;
                }
            }
        }
        // Any further notices for this rename go before the next one.
        for (pollfd ready{host.out, POLLIN, 0}; ::poll(&ready, 1, 20) > 0;) (void)next_frame(host.out);
    }
    bench::print_percentiles("app host: rename over the configuration to change notice", notices);
    bench::print_percentiles("inotifywait -m: the same rename to its line", waits);
    return 0;
}
