// The clipboard's road beside reference points: how long a 32 MiB copy takes from wl-copy's
// start until its entry reaches the shell page, beside `cat` of the same bytes through a pipe;
// and how long the event loop takes to answer a client's wl_display.sync, with no paste under
// way and while a paste's reader has stopped reading.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "velmora/invariant.hpp"

namespace {

using velmora::bench::TempFolder;
using velmora::bench::pointers;

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr std::size_t copy_bytes = 32u << 20;
constexpr int copy_runs = 5;
constexpr int sync_count = 2000;

// Starts a program with standard output going to `output` (or /dev/null); -1 when it did not start.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int output = -1) {
    // The child's input and errors go to /dev/null, its output goes to `output` or also to
    // /dev/null, and `env` becomes its whole environment.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A failed spawn leaves pid at -1, and the spawn's result decides what is returned; the file
    // actions are destroyed in either case.
    const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for the child to exit and returns the raw wait status, which the callers here do not look
// at.
int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The compositor in a folder of its own, with a shell page on its chrome socket.
class Desktop {
public:
    Desktop() {
        // The runtime folder is made private with mode 0700, and HOME points at it as well, so the
        // compositor's files stay inside the temporary folder.
        std::filesystem::create_directory(folder_.at("runtime"));
        ::chmod(folder_.at("runtime").c_str(), 0700);
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder_.at("runtime"), "HOME=" + folder_.at("runtime"),
                                        "PATH=/usr/bin:/bin", "VELMORA_LOG=warn"};
        // The compositor's standard output goes to this file, which log() reads at the end; the
        // child keeps its own copy, so the parent's descriptor is closed right after the spawn.
        const int log = ::open(folder_.at("log").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        pid_ = spawn({VELMORA_COMPOSITOR_PROGRAM, "--session", folder_.at("session.json"), "--chrome-socket",
                      folder_.at("chrome.sock")},
                     env, log);
        ::close(log);
        velmora::check(pid_ > 0, "the compositor starts");
        // The session file appearing is taken as the sign that the compositor's sockets are up; if
        // it has not appeared after 10 s, check fails.
        for (auto until = steady_clock::now() + 10s; !std::filesystem::exists(folder_.at("session.json"));) {
            velmora::check(steady_clock::now() < until, "the compositor publishes its session");
            std::this_thread::sleep_for(5ms);
        }
        page_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Because the address is zeroed and at most sizeof sun_path - 1 bytes are copied, the path
        // stays NUL-terminated, and a longer path is cut short.
        folder_.at("chrome.sock").copy(address.sun_path, sizeof address.sun_path - 1);
        velmora::check(::connect(page_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
                       "the page connects");
        say(R"({"type":"hello","protocol_version":1})");
        // Drains every reply to the hello until 300 ms pass with no new line, so that
        // clipboard_told later sees only the lines that follow a copy.
        while (line(300ms)) {
        }
    }
    // Closes the page's socket, then sends SIGTERM to the compositor and waits for it to exit.
    ~Desktop() {
        ::close(page_);
        ::kill(pid_, SIGTERM);
        reap(pid_);
    }

    std::vector<std::string> client_env() const {
        // The first entry must stay XDG_RUNTIME_DIR, because main strips that prefix from it to
        // find the folder.
        return {"XDG_RUNTIME_DIR=" + folder_.at("runtime"), "WAYLAND_DISPLAY=wayland-1", "PATH=/usr/bin:/bin"};
    }
    std::string file(const std::string& name) const { return folder_.at(name); }
    std::string log() const {
        std::ifstream in(folder_.at("log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void say(const std::string& text) {
        const std::string line = text + "\n";
        velmora::check(::send(page_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()),
                       "the page's line is sent");
    }
    // Hands out a line already in the buffer first; otherwise it polls for whatever time is left
    // of `limit`. A timeout or a poll error loops back, where the spent time gives nullopt; a
    // closed or failing socket also gives nullopt. Any bytes past the first newline stay in
    // buffer_ for the next call.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto until = steady_clock::now() + limit;
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string out = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{page_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::recv(page_, chunk, sizeof chunk, 0);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Waits for the next clipboard message.
    bool clipboard_told() {
        // The 10 s limit applies to each line, not to the whole wait, so other messages restart
        // it; false comes only after 10 s of quiet or a closed socket.
        while (auto next = line(10s))
            if (next->find(R"("type":"clipboard")") != std::string::npos) return true;
        return false;
    }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    int page_ = -1;
    std::string buffer_;
};

// Four bytes, most significant first: 13 becomes 00 00 00 0D.
std::string big_endian(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG's header chunk followed by filler, 32 MiB in all.
std::string image_bytes() {
    const std::string chunk = "IHDR" + big_endian(4096) + big_endian(2048) + std::string("\x08\x06\x00\x00\x00", 5);
    // A checksum over the chunk's type and data, computed bit by bit and written as the four bytes
    // after the chunk.
    std::uint32_t c = 0xffffffffu;
    for (char byte : chunk) {
        c ^= static_cast<unsigned char>(byte);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + chunk + big_endian(c ^ 0xffffffffu);
    // Everything after the header chunk is filler, up to copy_bytes.
    bytes.resize(copy_bytes, '\x5a');
    return bytes;
}

double ms(steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the sample at rank ceil(p*n). With 2000 syncs, the median is index 999 and the p99 is
// index 1979; with 5 runs, the p99 lands on index 4, the slowest run. At least one sample is
// needed.
void print_times(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double p) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(std::ceil(p * samples.size())) - 1)];
    };
    std::printf("%-58s median %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu runs)\n", what, at(0.5), at(0.99),
                samples.back(), samples.size());
}

// wl-copy of the 32 MiB image until the page lists it; a new image each run so that every
// run makes a new entry.
std::vector<double> copies_to_the_page(Desktop& desktop) {
    std::vector<double> samples;
    std::string bytes = image_bytes();
    for (int run = 0; run < copy_runs; ++run) {
        // Setting the last byte to 'a' through 'e' in turn makes each run's image differ from the
        // one before.
        bytes.back() = static_cast<char>('a' + run);
        std::ofstream(desktop.file("image"), std::ios::binary) << bytes;
        // The clock starts after the file is written. It covers the spawn, wl-copy reading the
        // file, the compositor taking the offer and the page's clipboard line.
        const auto start = steady_clock::now();
        const pid_t copy =
            spawn({"sh", "-c", "exec wl-copy --type image/png < " + desktop.file("image")}, desktop.client_env());
        velmora::check(desktop.clipboard_told(), "the copy reaches the page");
        samples.push_back(ms(steady_clock::now() - start));
        // The child is reaped after the sample is taken, so its exit is not counted in the time.
        reap(copy);
    }
    return samples;
}

// `cat` of the same bytes into a pipe that this process reads to the end.
std::vector<double> cat_through_a_pipe(const std::string& path) {
    std::vector<double> samples;
    for (int run = 0; run < copy_runs; ++run) {
        int ends[2];
        velmora::check(::pipe2(ends, O_CLOEXEC) == 0, "a pipe can be made");
        const auto start = steady_clock::now();
        const pid_t cat = spawn({"cat", path}, {"PATH=/usr/bin:/bin"}, ends[1]);
        ::close(ends[1]);
        std::string data;
        char chunk[4096];
        for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) data.append(chunk, std::size_t(got));
        samples.push_back(ms(steady_clock::now() - start));
        ::close(ends[0]);
        reap(cat);
        // Checked after the timing, so the check itself is not counted.
        velmora::check(data.size() == copy_bytes, "cat passes every byte");
    }
    return samples;
}

// Round trips of wl_display.sync, each answered by the compositor's loop.
std::vector<double> sync_round_trips(const std::string& runtime_dir) {
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    wl_display* display = wl_display_connect("wayland-1");
    velmora::check(display != nullptr, "the bench connects to the compositor");
    std::vector<double> samples;
    // The round trips run back to back with no pause, so each one's time is how long the loop
    // takes to answer a sync.
    for (int i = 0; i < sync_count; ++i) {
        const auto start = steady_clock::now();
        velmora::check(wl_display_roundtrip(display) >= 0, "the round trip is answered");
        samples.push_back(ms(steady_clock::now() - start));
    }
    wl_display_disconnect(display);
    return samples;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    Desktop desktop;
    const std::string runtime_dir = desktop.client_env()[0].substr(std::strlen("XDG_RUNTIME_DIR="));

    print_times("wl-copy of 32 MiB until the page lists it", copies_to_the_page(desktop));
    print_times("cat of 32 MiB through a pipe", cat_through_a_pipe(desktop.file("image")));

    // Measured first, as the baseline with no paste under way.
    print_times("wl_display.sync round trip, no paste under way", sync_round_trips(runtime_dir));
    // The newest entry back on the clipboard, and a paste of it whose reader never reads.
    desktop.say(R"({"type":"copy_clipboard_entry","entry":)" + std::to_string(copy_runs) + "}");
    // Gives the compositor time to take the entry before the paste asks for it; the second pause
    // lets the paste begin before the timing starts.
    std::this_thread::sleep_for(200ms);
    // `sleep 3` never reads its input, so once the pipe is full, wl-paste stops taking bytes from
    // the compositor for about three seconds.
    const pid_t stalled = spawn({"sh", "-c", "wl-paste --type image/png | sleep 3"}, desktop.client_env());
    std::this_thread::sleep_for(200ms);
    print_times("wl_display.sync round trip, while a paste's reader stalls", sync_round_trips(runtime_dir));
    // Waits out the pipeline before the log is read, so the compositor has had the whole stall in
    // which to write its line.
    reap(stalled);
    const bool given_up = desktop.log().find("a client asked for the clipboard and did not take it") != std::string::npos;
    std::printf("the stalled paste was given up at its deadline: %s\n", given_up ? "yes" : "no");
    return 0;
}
