// Processes a page starts: each leads a process group of its own, its output comes back in
// chunks, its input is fed from a queue, and its end is told once both output pipes closed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "bridge.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/thread.hpp"

// Starts a page's program as a child process, with its three standard streams wired to pipes back
// to the host. spawn_entry's maker calls start, which builds the environment, resolves the program
// and prepares argv and envp before forking, then returns the pid and the parent's pipe ends.
// Input bytes go from an InputQueue to a detached writer thread. Once the entry is in the table, a
// detached waiter runs two reader threads that send each read as an Output event. Only after both
// readers end does the waiter remove the entry, reap the child and send the end.
extern char** environ;

namespace velmora::host {

namespace {

// Size of the buffer each output reader reuses, so one Output event carries at most 65536 bytes
// before base64 encoding.
constexpr std::size_t chunk = 65536;

struct Pipe {
    OwnedFd read;
    OwnedFd write;
};

Result<Pipe, SysError> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps every pipe end out of the executed program; the dup2 copies onto 0, 1 and 2
    // do not carry the flag, so only those survive exec, and the report pipe's write end closes on
    // a successful exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(SysError::last());
    return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// The environment the process gets: the compositor's, the desktop's changes, then the page's.
std::map<std::string, std::string> environment_for(const EnvChanges& desktop,
                                                   const std::map<std::string, std::string>& page) {
    std::map<std::string, std::string> out;
    // The first test lets a null environ pass as an empty environment.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::size_t equals = text.find('=');
        // Entries without '=' are skipped; only the first '=' splits, so a value may itself
        // contain '='.
        if (equals == std::string_view::npos) continue;
        out.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : desktop) {
        // A desktop change without a value removes the variable, so {"DISPLAY", nullopt} erases
        // it, though a page entry below can set it again.
        if (value) {
            out.insert_or_assign(name, *value);
        } else {
            out.erase(name);
        }
    }
    for (const auto& [name, value] : page) out.insert_or_assign(name, value);
    return out;
}

// The program as the child executes it: a name without a slash is looked up on its PATH here,
// before the fork, where looking may allocate.
Result<std::string, SysError> program_path(const std::string& program, const std::map<std::string, std::string>& env) {
    // A name with a slash, such as "./run" or "/bin/sh", is passed to execve as given, and a
    // relative one resolves against the child's cwd after chdir.
    if (program.find('/') != std::string::npos) return program;
    const auto path = env.find("PATH");
    const std::string search = path != env.end() ? path->second : "/usr/local/bin:/usr/bin:/bin";
    // Stays ENOENT unless some folder held a regular file that was not executable, so the page
    // hears PermissionDenied rather than NotFound only in that case.
    int refused = ENOENT;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search.find(':', start);
        const std::string_view folder =
            std::string_view(search).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty field, as in "a::b" or a leading ':', stands for the current folder "."; e.g.
        // search "/usr/bin:" with program "ls" tries "/usr/bin/ls" and then "./ls".
        std::string candidate(folder.empty() ? std::string_view(".") : folder);
        candidate += '/';
        candidate += program;
        struct stat status {};
        // Only regular files count, so a directory with the program's name is passed over; the
        // first executable match in PATH order wins.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            refused = EACCES;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return fail(SysError(refused));
}

// What the parent keeps after a successful exec: the pid and its own ends of stdin, stdout and
// stderr; input is empty when stdin is /dev/null.
struct Started {
    pid_t pid;
    OwnedFd input;
    OwnedFd output;
    OwnedFd errors;
};

// Forks and executes; a failure before the program runs comes back through a pipe as its errno.
Result<Started, SysError> start(const protocol::SystemRequest::Spawn& spawn, const std::string& cwd,
                                const EnvChanges& desktop, int nice) {
    // Everything that allocates is done before fork, so the child only uses memory that is already
    // prepared.
    const auto env = environment_for(desktop, spawn.env);
    auto program = program_path(spawn.argv.front(), env);
    if (!program) return fail(std::move(program).error());
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into env_texts and argv into args, so both vectors must stay alive until execve;
    // as locals of this frame they do in the child.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spawn.argv;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    Pipe input;
    if (spawn.piped_stdin) {
        auto made = make_pipe();
        if (!made) return fail(std::move(made).error());
        input = std::move(made).value();
    } else {
        // Without piped stdin the child reads /dev/null and sees end of input at once; input.write
        // stays empty.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) return fail(SysError::last());
        input.read = OwnedFd(null);
    }
    auto output = make_pipe();
    if (!output) return fail(std::move(output).error());
    auto errors = make_pipe();
    if (!errors) return fail(std::move(errors).error());
    // The report pipe carries a child's errno back; a successful execve closes its write end, so
    // the parent's read sees end of file.
    auto report = make_pipe();
    if (!report) return fail(std::move(report).error());

    // Any early return above drops the pipes made so far, closing both of their ends.
    const pid_t pid = ::fork();
    if (pid < 0) return fail(SysError::last());
    if (pid == 0) {
        // Only calls that are safe between fork and exec from here on.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Every handler goes back to default after the mask was cleared, so the program inherits
        // none of the compositor's signal setup; the calls for SIGKILL and SIGSTOP fail and are
        // ignored.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &fallback, nullptr);
        // errno is read before write can change it; the parent reaps this child itself, so the
        // page hears the errno rather than the status 127.
        const auto die = [&report] {
            const int code = errno;
            [[maybe_unused]] const ssize_t told = ::write(report->write.get(), &code, sizeof code);
            ::_exit(127);
        };
        // The child becomes the leader of a new group whose id is its pid, so kill(-pid, ...) also
        // reaches any processes it starts.
        if (::setpgid(0, 0) != 0) die();
        if (::setpriority(PRIO_PROCESS, 0, nice) != 0) die();
        // chdir runs before execve, so a relative program path and the program's relative files
        // resolve against cwd.
        if (::chdir(cwd.c_str()) != 0) die();
        if (::dup2(input.read.get(), STDIN_FILENO) < 0) die();
        if (::dup2(output->write.get(), STDOUT_FILENO) < 0) die();
        if (::dup2(errors->write.get(), STDERR_FILENO) < 0) die();
        ::execve(program->c_str(), argv.data(), envp.data());
        die();
    }
    // Dropping the parent's copy of the write end is required: otherwise the pipe never reaches
    // end of file and the read below blocks forever after a successful exec.
    report->write = OwnedFd();
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    // A full int means the child failed before or at execve, and zero bytes mean the exec
    // succeeded. The failed child is reaped here so no zombie is left behind.
    if (got == sizeof code) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(SysError(code));
    }
    return Started{pid, std::move(input.write), std::move(output->read), std::move(errors->read)};
}

// One pipe of output, one event per read.
void read_output(const SharedSystem& shared, std::uint32_t id, OwnedFd pipe, protocol::Stream stream) {
    std::string buffer(chunk, '\0');
    for (;;) {
        // A page that reads slowly holds its processes back rather than fill the compositor.
        if (shared->hooks.wait_for_room) shared->hooks.wait_for_room();
        const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // Zero means every write end is closed, by the child and by any process still holding the
        // pipe; any error other than EINTR also ends the reader, and the pipe closes on return.
        if (got <= 0) return;
        // The bytes go out exactly as read, so a chunk boundary can fall inside a multi-byte
        // character.
        shared->event(id, protocol::system_event::Output{
                              stream, base64::encoded(std::string_view(buffer.data(), static_cast<std::size_t>(got)))});
    }
}

void write_input(const std::shared_ptr<InputQueue>& queue, OwnedFd pipe) {
    // A process that closed its input must not take the compositor down with SIGPIPE; the
    // signal stays pending on this thread and goes with it.
    sigset_t pipe_signal;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // next() blocks until bytes arrive or the queue is closed and drained; nullopt ends the loop,
    // and dropping the pipe gives the child end of input.
    while (auto bytes = queue->next()) {
        std::string_view rest = *bytes;
        while (!rest.empty()) {
            const ssize_t took = ::write(pipe.get(), rest.data(), rest.size());
            if (took < 0 && errno == EINTR) continue;
            // A failed write, such as EPIPE once the child closed its stdin, or a zero write ends
            // the writer; the caller then marks the queue stopped.
            if (took <= 0) return;
            // Partial writes loop until the whole piece is written.
            rest.remove_prefix(static_cast<std::size_t>(took));
        }
    }
}

void wait_for_the_end(const SharedSystem& shared, std::uint32_t id, std::uint64_t token, pid_t pid, OwnedFd output,
                      OwnedFd errors) {
    {
        // The readers run side by side, so a child that fills stderr is not stuck while stdout is
        // drained, and the other way round.
        auto out = Thread::spawn("process output", [&shared, id, fd = std::move(output)]() mutable {
            read_output(shared, id, std::move(fd), protocol::Stream::Stdout);
        });
        auto err = Thread::spawn("process errors", [&shared, id, fd = std::move(errors)]() mutable {
            read_output(shared, id, std::move(fd), protocol::Stream::Stderr);
        });
        // Both joined here, when they leave the scope.
    }
    // Exited but not collected: the pid and its group cannot be reused while the entry goes.
    siginfo_t info{};
    // The readers are joined first, so every Output event is sent before the end; this wait only
    // waits and leaves the child for the waitpid below.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        // Taken under the lock, let go outside it.
        std::optional<RunningEntry> entry = [&] {
            std::lock_guard hold(shared->running_lock);
            // The token makes sure only the entry this process was started under is taken, never a
            // later entry that reuses the id.
            return shared->take_own(id, token);
        }();
        // The entry is destroyed at the end of this block, after the lock is released.
        if (auto* child = entry ? std::get_if<running::Child>(&entry->held) : nullptr)
            tell_the_dropped_input(id, *child);
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        shared->end(id, protocol::SystemEnd::Failed{error_of(SysError::last())});
        return;
    }
    protocol::SystemEnd::Exited exited;
    // A normal exit sets only code and a killing signal sets only signal.
    if (WIFEXITED(status)) exited.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exited.signal = WTERMSIG(status);
    shared->end(id, exited);
}

}  // namespace

// Returns the maker that keep runs under the running lock with a fresh token. The waiter starts
// only in the SetUp's then, after the entry is in the table and Started was replied, so the end
// never reaches the page before Started and take_own finds the entry.
MakeEntry spawn_entry(const SharedSystem& shared, std::uint32_t id, protocol::SystemRequest::Spawn spawn) {
    return [shared, id, spawn = std::move(spawn)](std::uint64_t token) -> Result<SetUp, protocol::SystemError> {
        // The check must come before argv.front(), which start and the Child both use.
        if (spawn.argv.empty()) return fail(invalid_input("an empty argv"));
        // A page's cwd is joined onto home, so an absolute cwd replaces home.
        const std::string cwd = spawn.cwd ? shared->joined(*spawn.cwd) : shared->hooks.home;
        auto started = start(spawn, cwd, shared->hooks.environment, shared->hooks.starting_nice);
        if (!started) return fail(error_of(started.error()));
        running::Child child{started->pid, spawn.argv.front(), std::nullopt};
        if (spawn.piped_stdin) {
            auto queue = std::make_shared<InputQueue>();
            // The writer owns the parent's stdin end and shares the queue with the entry; after
            // write_input returns, stopped() makes later pushes return true and discard their
            // bytes.
            auto writer = Thread::spawn_detached("process input", [queue, fd = std::move(started->input)]() mutable {
                write_input(queue, std::move(fd));
                queue->stopped();
            });
            // Without a writer the whole group is killed and reaped, so no child is left running
            // unlisted; the output pipes close when started goes.
            if (!writer) {
                ::kill(-started->pid, SIGKILL);
                ::waitpid(started->pid, nullptr, 0);
                return fail(other(writer.error().text()));
            }
            child.input.emplace(queue);
        }
        // then is a std::function, which needs a copyable callable, so the output ends travel
        // through a shared pointer and are moved out once in the waiter.
        auto fds = std::make_shared<std::pair<OwnedFd, OwnedFd>>(std::move(started->output), std::move(started->errors));
        const pid_t pid = started->pid;
        return SetUp{std::move(child), [shared, id, token, pid, fds] {
                         auto waiter = Thread::spawn_detached("process waiter", [shared, id, token, pid, fds] {
                             wait_for_the_end(shared, id, token, pid, std::move(fds->first), std::move(fds->second));
                         });
                         // Without a waiter nothing would read the output or reap the child, so
                         // its group is killed.
                         if (!waiter) ::kill(-pid, SIGKILL);
                     }};
    };
}

}  // namespace velmora::host
