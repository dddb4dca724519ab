/*
 * Starts the input-client program with the given options and environment, its standard output sent
 * into a pipe whose write end this process closes right after spawning. Output is gathered by
 * polling the read end into a buffer and cutting it at each newline; lines_through and
 * lines_until_quiet are built on line. The destructor kills and reaps the child, then closes the
 * read end.
 */
#pragma once
// Our input client (tests/helpers/input_client.cpp) run against a compositor: its lines come
// through a pipe and are read with a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/running_compositor.hpp"

namespace velmora::compositor::testing {

class InputClient {
public:
    InputClient(std::vector<std::string> environment, std::vector<std::string> options) {
        int ends[2];
        // When the pipe cannot be made, pid_ and fd_ stay -1, so started() is false and line gives
        // nothing at once.
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{VELMORA_INPUT_CLIENT};
        argv.insert(argv.end(), options.begin(), options.end());
        pid_ = spawn_program(std::move(argv), std::move(environment), {.output = ends[1]});
        ::close(ends[1]);
        fd_ = ends[0];
    }
    InputClient(const InputClient&) = delete;
    InputClient& operator=(const InputClient&) = delete;
    ~InputClient() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    bool started() const { return pid_ > 0; }

    // The next line; none when nothing came in time.
    std::optional<std::string> line(std::chrono::milliseconds limit = velmora::testing::patience) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Buffered lines are handed out before any waiting, so one read that brought several
            // lines serves several calls.
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string out = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return out;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0) return std::nullopt;
            pollfd ready{.fd = fd_, .events = POLLIN};
            // A timeout or interrupted poll loops back, so the time left is worked out again and
            // reaching zero ends the wait.
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            // End of stream or a read error ends the call; text after the last newline stays
            // buffered and is not returned.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Lines up to and with the first one that starts with `start`; empty when none came.
    std::vector<std::string> lines_through(const std::string& start,
                                           std::chrono::milliseconds limit = velmora::testing::patience) {
        std::vector<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto next = line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
            if (!next) break;
            seen.push_back(*next);
            // Matches `start` as a prefix; when no line matches in time, the lines read are
            // dropped, not kept for later calls.
            if (next->rfind(start, 0) == 0) return seen;
        }
        return {};
    }
    // Every line until none comes for `quiet`.
    std::vector<std::string> lines_until_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        std::vector<std::string> out;
        while (auto next = line(quiet)) out.push_back(std::move(*next));
        return out;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace velmora::compositor::testing
