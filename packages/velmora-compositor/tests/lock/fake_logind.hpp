/*
 * Runs the fake logind script under python3 with DBUS_SYSTEM_BUS_ADDRESS pointed at the given bus,
 * joined to the test by two pipes. say writes one command line to the script's standard input.
 * line reads its standard output through buffer_ and hands back one whole line at a time. The
 * destructor closes both pipes, sends SIGTERM and reaps the child. Copying is deleted because the
 * object owns the child and both descriptors.
 */
#pragma once
// The fake logind (fake_logind.py) on a private system bus: lines in, lines out.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/spawn_program.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::testing {

class FakeLogind {
public:
    explicit FakeLogind(const std::string& bus_address) {
        int input[2];
        int output[2];
        // If either pipe fails nothing is spawned, and pid_, to_ and from_ stay -1.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
        pid_ = spawn_program({"/usr/bin/python3", VELMORA_FAKE_LOGIND},
                             {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address}, {.input = input[0], .output = output[1]});
        ::close(input[0]);
        ::close(output[1]);
        to_ = input[1];
        from_ = output[0];
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;
    // The pipes are closed before SIGTERM; waitpid then reaps the child.
    ~FakeLogind() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    void say(const std::string& command) {
        const std::string line = command + "\n";
        // A short or failed write is neither retried nor reported.
        [[maybe_unused]] const ssize_t written = ::write(to_, line.data(), line.size());
    }
    int output_fd() const { return from_; }
    // The next line it printed, waiting at most `patience`; none at its end or past it.
    std::optional<std::string> line(std::chrono::milliseconds patience = velmora::testing::patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            // A line already in the buffer is returned before anything is read. Its newline is
            // dropped from the line and erased from the buffer.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{from_, POLLIN, 0};
            // left is clamped to 0 because a negative timeout would make poll wait forever. A
            // timeout or a failed poll loops until the deadline has passed.
            if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
                if (left.count() <= 0) return std::nullopt;
                continue;
            }
            char chunk[512];
            const ssize_t got = ::read(from_, chunk, sizeof chunk);
            // End of file or a read error gives nothing, and any partial line in the buffer is
            // kept unreturned.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Lines up to and including the first that starts with `prefix`.
    std::optional<std::string> line_starting(const std::string& prefix,
                                             std::chrono::milliseconds patience = velmora::testing::patience) {
        // Lines that do not match are thrown away. Each read gets the full patience, so the whole
        // wait can run past it.
        while (auto next = line(patience)) {
            if (next->rfind(prefix, 0) == 0) return next;
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

}  // namespace velmora::compositor::testing
