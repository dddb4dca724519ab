/*
 * Starts components as child processes and watches them until one ends or a stop signal arrives.
 * started forks and execs with the launcher's environment overlaid by the spawn's variables, and
 * reports an exec failure through a close-on-exec pipe. Running owns the children and their stderr
 * reader threads. On destruction it ends each child's process group, then joins the readers.
 * until_one_exits polls a pid fd per child plus the interrupt pipe that catch_interrupts creates
 * and its handler writes into. Process caches a child's wait status once seen.
 */
#include "velmora/launch/supervise.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "velmora/launch/said.hpp"
#include "velmora/process_status.hpp"
#include "velmora/utf8.hpp"

extern char** environ;

namespace velmora::launch {
namespace {

// Shared between the signal handler and the main loop, hence atomics. Both descriptors stay -1
// until catch_interrupts runs.
std::atomic<bool> stop_asked{false};
std::atomic<int> interrupt_read{-1};
std::atomic<int> interrupt_write{-1};

// Uses only async-signal-safe work. errno is restored because the handler may interrupt code that
// is about to read it.
void note_the_interrupt(int) {
    const int saved = errno;
    stop_asked.store(true);
    const char zero = 0;
    // The write end is non-blocking, so a full pipe drops the byte rather than blocking the
    // handler; the pipe is already readable then.
    [[maybe_unused]] ssize_t n = ::write(interrupt_write.load(), &zero, 1);
    errno = saved;
}

// The pointers point into `texts`, which must outlive the result and must not be resized. The list
// is null-terminated as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The launcher's environment with the spawn's variables set on top.
std::vector<std::string> environment_of(const Spawn& spawn) {
    std::map<std::string, std::size_t> at;
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        // A variable's name is the text before its first '='. emplace keeps the first index for a
        // repeated name, so a spawn variable replaces the first occurrence and leaves later
        // duplicates in place.
        at.emplace(std::string(text.substr(0, text.find('='))), out.size());
        out.emplace_back(text);
    }
    for (const auto& [name, value] : spawn.env) {
        std::string entry = name + "=" + value;
        if (auto found = at.find(name); found != at.end()) {
            // Replaced in place, so the environment keeps its original order.
            out[found->second] = std::move(entry);
        } else {
            at.emplace(name, out.size());
            out.push_back(std::move(entry));
        }
    }
    return out;
}

void sleep_through(std::chrono::milliseconds span) {
    // For example, 1500 ms becomes 1 s and 500000000 ns. After each signal, nanosleep restarts
    // with the time still left.
    timespec left{static_cast<time_t>(span.count() / 1000), static_cast<long>(span.count() % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The longest line of a part's standard error that is kept and passed on; the rest of a longer
// line is dropped as it arrives, and the kept part is marked as cut.
constexpr std::size_t longest_said_line = 64 * 1024;

// Passes each stderr line on: trailing CR and LF removed, sanitized, cut to the longest kept
// length, echoed to this process's stderr and recorded in `heard`.
void read_what_it_says(OwnedFd pipe, std::string name, SharedHeard heard) {
    std::string pending;  // at most one byte past the longest line, so a cut line shows as cut
    auto take = [&] {
        while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
        const std::string line = utf8::cut(utf8::sanitized(pending), longest_said_line);
        pending.clear();
        to_stderr(line + "\n");
        heard->with([&](Heard& kept) { kept.line(line); });
    };
    auto keep = [&](std::string_view part) {
        // Appends only up to one byte past the longest line. When pending is already that full,
        // room is 0 and the bytes are dropped.
        const std::size_t room = longest_said_line + 1 - std::min(pending.size(), longest_said_line + 1);
        pending.append(part.substr(0, room));
    };
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            warn("lost the rest of what the " + name + " said: " + SysError::last().text());
            // After a read error the unfinished line in pending is not passed on.
            return;
        }
        if (n == 0) break;
        // Each byte is looked at once, however long the line it belongs to.
        std::string_view got(buffer, static_cast<std::size_t>(n));
        for (std::size_t newline; (newline = got.find('\n')) != std::string_view::npos;) {
            keep(got.substr(0, newline));
            take();
            got.remove_prefix(newline + 1);
        }
        keep(got);
    }
    // A final line without a newline is still passed on.
    if (!pending.empty()) take();
}

}  // namespace

std::string RunError::message() const {
    return "could not start the " + name + " at " + shown(program) + ": " + error.text();
}

std::string how_it_ended(int wait_status) { return ending_text(wait_status); }

// Reaps a child that has already ended but was never seen, without blocking. A child still running
// is left alone.
Process::~Process() {
    int status = 0;
    if (pid_ > 0 && !status_) ::waitpid(pid_, &status, WNOHANG);
}

std::optional<int> Process::ended() {
    auto seen = look();
    // A waitpid failure on our own child stops the process through check.
    check(seen.ok(), "a child this process started can be waited on");
    return *seen;
}

Result<std::optional<int>, SysError> Process::look() {
    // Once a status is cached, waitpid is never called again, so a reused pid is never waited on.
    if (status_ || pid_ <= 0) return status_;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0) return fail(SysError::last());
    // waitpid returns 0 while the child still runs, and status_ then stays empty.
    if (done == pid_) status_ = status;
    return status_;
}

Result<int, SysError> Process::wait() {
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return fail(SysError::last());
        status_ = status;
    }
    return *status_;
}

Result<Begun, RunError> started(const std::string& name, const Spawn& spawn, Piped piped) {
    auto refused = [&](int code) { return fail(RunError{spawn.program, name, SysError(code)}); };
    std::vector<std::string> argv{spawn.program};
    argv.insert(argv.end(), spawn.args.begin(), spawn.args.end());
    std::vector<std::string> env = environment_of(spawn);
    auto argv_pointers = pointers(argv);
    auto env_pointers = pointers(env);

    int report[2];
    // Close-on-exec means a successful exec closes the child's write end and the parent reads EOF.
    // A failed exec writes errno instead.
    if (::pipe2(report, O_CLOEXEC) != 0) return refused(errno);
    OwnedFd report_read(report[0]), report_write(report[1]);
    int stream_ends[2] = {-1, -1};
    if (piped != Piped::Nothing && ::pipe2(stream_ends, O_CLOEXEC) != 0) return refused(errno);
    OwnedFd stream_read(stream_ends[0]), stream_write(stream_ends[1]);
    const int target = piped == Piped::Stdout ? STDOUT_FILENO : STDERR_FILENO;

    // Recorded before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return refused(errno);
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // dup2 does not copy close-on-exec to the new descriptor, so the target stream stays open
        // across exec.
        if (stream_write.valid()) ::dup2(stream_write.get(), target);
        ::execve(spawn.program.c_str(), argv_pointers.data(), env_pointers.data());
        const int code = errno;
        [[maybe_unused]] ssize_t n = ::write(report_write.get(), &code, sizeof code);
        ::_exit(127);
    }
    // The parent's copies of the write ends must close. Otherwise the read below, and the stderr
    // reader, would never see EOF.
    report_write = OwnedFd();
    stream_write = OwnedFd();
    Process process(pid);
    int code = 0;
    ssize_t got;
    do got = ::read(report_read.get(), &code, sizeof code);
    while (got < 0 && errno == EINTR);
    // A whole int means exec failed. EOF means the exec succeeded, because the child's end closed
    // on exec.
    if (got == sizeof code) {
        (void)process.wait();  // it never ran: how it ended says nothing more
        return refused(code);
    }
    return Begun{std::move(process), std::move(stream_read)};
}

// Ending the groups first closes the stderr pipes' write ends, so each reader thread reaches EOF
// and the joins can finish.
Running::~Running() {
    for (auto& child : children_) end_the_group(*child.process);
    children_.clear();
    for (auto& thread : threads_) thread.join();
}

void Running::add(std::string name, Process process) {
    children_.push_back({std::move(name), std::make_unique<Process>(std::move(process))});
}

// Runs the child with stderr piped to a named reader thread. The move-only descriptor goes through
// a shared_ptr so the lambda can capture it by copy.
Result<Unit, RunError> Running::start_overheard(const std::string& name, const Spawn& spawn, SharedHeard heard) {
    auto began = started(name, spawn, Piped::Stderr);
    if (!began) return fail(std::move(began).error());
    check(began->pipe.valid(), "stderr was asked for a pipe");
    auto reader = Thread::spawn("velmora-" + name + "-stderr",
                                [pipe = std::make_shared<OwnedFd>(std::move(began->pipe)), name, heard]() mutable {
                                    read_what_it_says(std::move(*pipe), name, heard);
                                });
    check(reader.ok(), "failed to spawn thread");
    threads_.push_back(std::move(reader).value());
    add(name, std::move(began->process));
    return Unit{};
}

// Reports the first child, in start order, whose status is known. The child stays in the list.
std::optional<Exit> Running::exited() {
    for (auto& child : children_) {
        if (auto status = child.process->ended()) return Exit{how_it_ended(*status), child.name};
    }
    return std::nullopt;
}

Exit Running::until_one_exits() {
    if (auto exit = exited()) return *exit;
    while (!interrupted()) {
        std::vector<OwnedFd> pidfds;
        std::vector<pollfd> watched;
        for (auto& child : children_) {
            // Pid fds are opened afresh each round and closed after the poll. Each becomes
            // readable when its process ends.
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.process->pid(), 0));
            if (fd < 0) {
                invariant_broken("a child this process started has a pid fd: " + SysError::last().text());
            }
            pidfds.emplace_back(fd);
            watched.push_back({fd, POLLIN, 0});
        }
        // The interrupt pipe is never drained. After a signal the poll returns at once, and the
        // loop test sees interrupted() and leaves.
        watched.push_back({interrupt_fd(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            invariant_broken("polling the components failed: " + SysError::last().text());
        pidfds.clear();
        if (auto exit = exited()) return *exit;
    }
    return Exit{"interrupted", "desktop"};
}

// Ends every child with that name, then drops them all from the list.
void Running::let_go_of(const std::string& name) {
    for (auto& child : children_) {
        if (child.name == name) end_the_group(*child.process);
    }
    std::erase_if(children_, [&](const Child& child) { return child.name == name; });
}

// Sends SIGTERM to the group and waits up to 3 s, checking every 100 ms. SIGKILL follows
// regardless, for any other group members. The pid serves as the group id because started calls
// setpgid(0, 0).
void end_the_group(Process& process) {
    const pid_t group = process.pid();
    ::killpg(group, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        // A look that fails counts as not ended yet: the group is killed all the same.
        if (const auto seen = process.look(); seen && *seen) break;
        sleep_through(std::chrono::milliseconds(100));
    }
    ::killpg(group, SIGKILL);
    (void)process.wait();  // ended either way; nothing is left to reap
}

// Restores default SIGCHLD handling. Under an ignored SIGCHLD the system reaps children by itself
// and waitpid cannot report their status.
void wait_for_our_own_children() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(SIGCHLD, &standard, nullptr);
}

// Call before until_one_exits is relied on to stop; until then interrupt_fd is -1, which poll
// ignores.
void catch_interrupts() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        invariant_broken("opening the interrupt pipe failed: " + SysError::last().text());
    interrupt_read.store(ends[0]);
    interrupt_write.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = note_the_interrupt;
    ::sigemptyset(&action.sa_mask);
    // SA_RESTART resumes most calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    // A closed terminal ends the desktop the way Ctrl-C does.
    sigset_t handled;
    ::sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        ::sigaddset(&handled, signal);
    }
    // Whatever started the launcher may have left them blocked, which would hold every stop
    // back for good.
    ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

// True from the first SIGINT, SIGTERM or SIGHUP onward; it is never reset.
bool interrupted() { return stop_asked.load(); }

int interrupt_fd() { return interrupt_read.load(); }

}  // namespace velmora::launch
