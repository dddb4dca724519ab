/*
 * Fetches a web address by running curl as a child process and returns the body together with the
 * address the fetch finally landed on. curl is started with its standard output and standard error
 * on two pipes. Its `--write-out` option appends a newline and the effective URL after the body.
 * drain reads both pipes side by side and stops early once the body passes the fetch limit, in
 * which case curl is killed. The child is then always reaped. A nonzero exit turns curl's standard
 * error into the failure text; otherwise fetched_from splits standard output into body and
 * address.
 */
#include "velmora/launch/curl.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

// Handed to posix_spawnp so curl runs with the launcher's own environment.
extern char** environ;

namespace velmora::launch {

namespace {

// Both ends are OwnedFd, so whichever end a caller does not move out or reset is closed when the
// Pipe goes away.
struct Pipe {
    OwnedFd read;
    OwnedFd write;
};

Result<Pipe, SysError> pipe() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of any program started later; the dup2 file actions give curl
    // its own copies on descriptors 1 and 2, which do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(SysError::last());
    return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// What curl may say besides the body: the landed address after it on standard output, and its
// complaint on standard error.
constexpr std::size_t largest_remark = 64 * 1024;

// Both streams read to their ends, side by side, so that neither fills up; standard error past
// its first `largest_remark` bytes is dropped. False as soon as the body holds more than `most`
// bytes, the rest unread.
bool drain(int out_fd, std::string& out, int err_fd, std::string& err, std::size_t most) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    // Counts the streams not yet at end of file; the loop ends only when both have closed.
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // A negative descriptor makes poll skip the entry, so a stream at end of file or
                // in error is never read again.
                fds[i].fd = -1;
                --open;
                continue;
            }
            const std::string_view part(buffer, static_cast<std::size_t>(got));
            if (i == 1) {
                // Appends only what still fits under `largest_remark`; with 65000 bytes kept and a
                // 2000-byte read, 65536 - 65000 = 536 bytes are taken, and once the limit is
                // reached every later read appends nothing but is still consumed.
                err.append(part.substr(0, largest_remark - std::min(err.size(), largest_remark)));
                continue;
            }
            out.append(part);
            // The allowance is `most + largest_remark` because standard output also carries the
            // trailing newline and landed address; with `most` at 0 the body is refused past 65536
            // bytes.
            if (out.size() > most + largest_remark) return false;
        }
    }
    return true;
}

std::size_t largest_fetch_bytes() {
    // Reads `largest_fetch` as a decimal number; if it does not parse, the limit becomes 0, so
    // only the `largest_remark` margin is allowed.
    return static_cast<std::size_t>(text::unsigned_number(largest_fetch, 10, UINT64_MAX).value_or(0));
}

}  // namespace

Result<Fetched, std::string> fetched_from(std::string_view output) {
    const std::size_t newline = output.rfind('\n');
    if (newline == std::string_view::npos) return fail(std::string("curl did not say where the site landed"));
    return Fetched{utf8::sanitized(output.substr(newline + 1)), std::string(output.substr(0, newline))};
}

Result<Fetched, std::string> curl(const std::string& address) {
    const auto cannot_run = [](SysError error) { return "cannot run curl, which fetches the site: " + error.text(); };
    auto out = pipe();
    if (!out) return fail(cannot_run(out.error()));
    auto err = pipe();
    if (!err) return fail(cannot_run(err.error()));

    // `--fail` turns HTTP error statuses into a nonzero exit. `--proto` and `--proto-redir` allow
    // only http and https, also on redirects. `--` keeps an address that starts with '-' from
    // being read as an option. The C++ text "\\n" reaches curl as backslash-n, which `--write-out`
    // turns into the newline that fetched_from looks for.
    std::vector<std::string> arguments{"curl", "--silent", "--show-error", "--fail", "--location",
                                       "--proto", "=http,https", "--proto-redir", "=http,https",
                                       "--max-filesize", std::string(largest_fetch),
                                       "--max-time", "30", "--write-out", "\\n%{url_effective}", "--", address};
    std::vector<char*> argv;
    // argv points into the strings in `arguments`, so `arguments` must stay alive and unchanged
    // until posix_spawnp has returned.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // curl gets /dev/null as standard input, so it can never wait on the launcher's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(cannot_run(SysError(spawned)));
    // The parent's write ends are closed here; while they are open, read would never return 0 and
    // drain would not end after curl exits.
    out->write = OwnedFd();
    err->write = OwnedFd();

    // curl's own --max-filesize cannot stop a response whose size it is not told (a chunked one).
    std::string output, errors;
    const bool whole = drain(out->read.get(), output, err->read.get(), errors, largest_fetch_bytes());
    // curl is killed only when the body was cut short. waitpid then reaps the child in every case,
    // retrying when a signal interrupts it.
    if (!whole) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole) return fail("the site sent more than the " + std::string(largest_fetch) + " bytes a fetch may have");
    // Death by a signal counts as a failure just like a nonzero exit, and curl's standard error,
    // sanitized and trimmed, becomes the message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(std::string(text::trimmed(utf8::sanitized(errors))));
    }
    return fetched_from(output);
}

}  // namespace velmora::launch
