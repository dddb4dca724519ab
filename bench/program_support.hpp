/*
 * Child starts a program with no input and its errors appended to a log, and either hands back its
 * standard output as a pipe or sends that output to the same log. Lines turns such a descriptor,
 * or a socket, into newline-ended lines under deadlines. connect_unix and write_all give the
 * sending side on a Unix socket, while string_in and contents_of pull values out of the resulting
 * JSON lines and files. A Child owns its output() descriptor, so a Lines reading it must not
 * outlive the Child.
 */
#pragma once
// What the benchmarks that drive the running compositor share: a started program, the lines
// it or a peer writes, and the page's side of the chrome socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "velmora/invariant.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::bench {

using namespace std::chrono_literals;

// A started program whose standard output comes through a pipe, or goes to the log with its
// errors; ended with SIGTERM, killed after five seconds, and reaped when it goes out of scope.
class Child {
public:
    // The pipe is made in either mode. O_CLOEXEC keeps both ends out of the program except the
    // write end duplicated onto standard output, which dup2 leaves open. The log is opened on
    // descriptor 2 before 2 is duplicated onto 1, so unpiped output shares the log.
    Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log, bool piped) {
        int ends[2];
        velmora::check(::pipe2(ends, O_CLOEXEC) == 0, "a pipe can be made");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
        if (piped)
            posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        // posix_spawn does not search PATH, so argv[0] must be a path. The program gets only
        // `env`.
        const int spawned =
            ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = OwnedFd(ends[0]);
        // A failed spawn leaves pid -1, so started() is false and the destructor signals nothing.
        if (spawned != 0) pid_ = -1;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + 5s;
        // waitpid gives 0 while the child runs. Reaping it or an error ends the loop, which checks
        // every millisecond for five seconds.
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int output() const { return output_.get(); }

private:
    pid_t pid_ = -1;
    OwnedFd output_;
};

// Lines from a descriptor, each waited for at most `limit`.
class Lines {
public:
    explicit Lines(int fd) : fd_(fd) {}
    // A line already buffered is returned without reading. The single deadline bounds all polls
    // and reads, and a poll that times out or is interrupted loops back to the deadline check. End
    // of file or a read error gives nullopt, and text after the last newline is never returned.
    std::optional<std::string> next(std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            // The cast rounds down, so less than a millisecond left counts as none.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, int(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(got));
        }
    }
    // The first line that starts with `start`.
    std::optional<std::string> until(const std::string& start, std::chrono::milliseconds limit = 10s) {
        // One deadline covers every line read. Lines without the prefix are dropped, since rfind
        // at 0 only tests the start.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line) return std::nullopt;
            if (line->rfind(start, 0) == 0) return line;
        }
        return std::nullopt;
    }

private:
    int fd_;
    std::string buffer_;
};

inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into a failed send instead of SIGPIPE. Short sends
        // loop on the rest, and any zero or failed send gives false.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

inline OwnedFd connect_unix(const std::string& path) {
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed first, and copying at most sun_path's size less one keeps it
    // terminated. A failed connect gives an empty OwnedFd.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return OwnedFd();
    return fd;
}

inline std::string contents_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The value of a string key in a flat JSON document.
inline std::string string_in(const std::string& json, const std::string& key) {
    // For {"type":"key","app_id":"app-1"} and key app_id, the code finds the quoted key, then its
    // colon, then the quote before app-1, and returns the text up to the next quote. The value
    // must be a string; a missing key or value gives an empty string.
    const auto at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    const auto colon = json.find(':', at);
    const auto open = colon == std::string::npos ? colon : json.find('"', colon);
    if (open == std::string::npos) return {};
    return json.substr(open + 1, json.find('"', open + 1) - open - 1);
}

}  // namespace velmora::bench
