/*
 * Starts client programs on the compositor's display. spawn_client builds a list of environment
 * changes and can wrap the command with in_a_scope. It then hands the argument and environment
 * texts to start, which forks and runs the program through run_child. A close-on-exec pipe carries
 * an exec failure's errno back to the parent, so start returns that failure as an error and
 * otherwise returns a Child. Each started child then gets a detached thread. When a launches
 * record is given, that thread enters the child into it, waits for the child to exit, and then
 * removes it from the record.
 */
#include "velmora/compositor/startup/spawning.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmora/compositor/startup/app_scope.hpp"
#include "velmora/log.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/thread.hpp"
#include "velmora/utf8.hpp"

// The process environment as a null-terminated array of "NAME=value" pointers. changed_environment
// copies it afresh at each spawn.
extern char** environ;

namespace velmora::compositor {

namespace {

// Log target for every message this file writes.
constexpr std::string_view spawning_target = "velmora_compositor::spawning";

// A started child process. Waiting reaps it; one dropped without a wait runs on and is never
// killed.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    // The moved-from Child is left holding -1, so only one owner ever waits on a pid. Copying and
    // move-assignment are deleted so that no second owner can appear.
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Until it exits; its status is of no interest.
    void wait() {
        // A moved-from or already-waited Child holds -1. Passing -1 to waitpid would reap any
        // child at all instead of this one.
        if (pid_ < 0) return;
        int status = 0;
        // Only an interrupted wait is retried. Any other failure ends the loop, and pid_ is
        // cleared either way.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// The compositor's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> changed_environment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> environment;
    // Checking environ for null covers a process started with no environment at all.
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
    for (const EnvChange& change : changes) {
        // Removes every entry for the name, not only the first, so duplicates in the inherited
        // environment do not survive. The size and '=' checks keep a name from matching a longer
        // one: for the name FOO, "FOO=1" is removed but "FOOBAR=1" stays.
        std::erase_if(environment, [&](const std::string& entry) {
            return entry.size() > change.name.size() && entry.starts_with(change.name) &&
                   entry[change.name.size()] == '=';
        });
        // A change without a value only unsets the name, as happens with DISPLAY. Because the
        // erase runs again for each change, a later change for the same name replaces an earlier
        // one.
        if (change.value) environment.push_back(change.name + "=" + *change.value);
    }
    return environment;
}

// Builds an exec-style array: one pointer per text, then a null terminator. The pointers point
// into the texts' own buffers, so the texts must stay alive and unchanged until exec. start keeps
// command and environment as its own parameters for that reason.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child before its program runs: only async-signal-safe calls. The error number goes
// to the parent through the close-on-exec pipe, whose silent end tells it the exec succeeded.
[[noreturn]] void run_child(char* const* argv, char* const* envp, int priority, int report) {
    // Blocked signals are inherited across fork and exec. Clearing the mask lets the new program
    // start with nothing blocked.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, nullptr);  // an ignored SIGPIPE would outlive the exec

    // The child's nice value is set before exec. If setpriority fails, exec is skipped and
    // setpriority's errno is what gets reported. execvpe searches PATH for argv[0] and gives the
    // program envp instead of environ.
    if (::setpriority(PRIO_PROCESS, 0, priority) == 0) ::execvpe(argv[0], argv, envp);
    const int error = errno;
    // Reached only when setpriority or exec failed. Exit status 127 follows whether or not the
    // write succeeds. _exit skips the atexit handlers and stdio buffers the child inherited from
    // the parent.
    [[maybe_unused]] ssize_t ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// The texts are taken by value so that the pointer arrays built from them stay valid in the child
// after fork. The error returned is from pipe, from fork, or the errno the child reported. On
// success the Child has not been waited on yet.
Result<Child, SysError> start(std::vector<std::string> command, std::vector<std::string> environment,
                              int priority) {
    std::vector<char*> argv = pointers_to(command);
    std::vector<char*> envp = pointers_to(environment);

    int ends[2];
    // O_CLOEXEC closes both ends at a successful exec, which gives the parent end-of-file instead
    // of data.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(SysError::last());
    OwnedFd reading(ends[0]);
    OwnedFd writing(ends[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return fail(SysError::last());
    // run_child never returns, so the child never reaches the parent's code below.
    if (pid == 0) run_child(argv.data(), envp.data(), priority, writing.get());

    // The parent drops its own write end before reading. While that end stayed open, the read
    // would never see end-of-file.
    writing = OwnedFd();
    Child child(pid);
    int error = 0;
    ssize_t got;
    // Blocks until the child either writes its errno or execs, which closes the last write end. A
    // read interrupted by a signal is restarted.
    while ((got = ::read(reading.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // A full int means exec failed and the child is already exiting with 127, so waiting here
    // reaps it at once. Zero bytes means exec succeeded and the Child is returned unwaited.
    if (got == static_cast<ssize_t>(sizeof error)) {
        child.wait();
        return fail(SysError(error));
    }
    return child;
}

}  // namespace

// True when the directory holds no libvelmora_engine.so, judged by stat failing for any reason.
// "/usr/lib" is checked as "/usr/lib/libvelmora_engine.so", and "/usr/lib/" gets no second slash.
// An empty directory checks the bare name in the working directory.
bool without_the_engine(std::string_view directory) {
    std::string library(directory);
    if (!library.empty() && !library.ends_with('/')) library += '/';
    library += "libvelmora_engine.so";
    struct stat entry {};
    return ::stat(library.c_str(), &entry) != 0;
}

// Filters LD_LIBRARY_PATH, keeping only the directories without the engine library, in their
// original order. Example: with "/a:/engine:/b" and the library present only in /engine, the
// result is "/a:/b". If no directory is kept, or the variable was unset, kept stays empty and the
// change unsets the variable.
std::vector<EnvChange> desktop_environment(std::string_view wayland_display,
                                           const std::optional<std::string>& library_path) {
    // The engine's own libraries would be loaded into every client.
    std::optional<std::string> kept;
    if (library_path) {
        std::string joined;
        bool any = false;
        std::string_view rest = *library_path;
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view directory = rest.substr(0, colon);
            if (without_the_engine(directory)) {
                if (any) joined += ':';
                joined += directory;
                any = true;
            }
            // The final segment has no colon. It has already been checked by this point, so a
            // trailing colon yields one last empty segment.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (any) kept = std::move(joined);
    }
    // changed_environment applies these changes in order. DISPLAY carries no value, so it is
    // removed from the child's environment. Each other name is set, replacing any inherited value.
    return {
        {"WAYLAND_DISPLAY", std::string(wayland_display)},
        {"XDG_CURRENT_DESKTOP", "velmora"},
        {"DISPLAY", std::nullopt},
        {"LD_LIBRARY_PATH", std::move(kept)},
        {"QT_WAYLAND_RECONNECT", "1"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"ELECTRON_OZONE_PLATFORM_HINT", "wayland"},
        {"NIXOS_OZONE_WL", "1"},
        {"QT_QPA_PLATFORM", "wayland"},
        {"SDL_VIDEODRIVER", "wayland"},
        {"MOZ_ENABLE_WAYLAND", "1"},
    };
}

// The chrome's socket name is derived from the apps' name, so the two always come as a pair. If
// sanitizing leaves "wayland-1" as it is, the result is "wayland-1-chrome".
std::string chrome_display(std::string_view apps_display) { return utf8::sanitized(apps_display) + "-chrome"; }

// Returns without starting anything when the command is empty. LD_LIBRARY_PATH is read on each
// call, so the filter follows the compositor's current value. An activation token is set under
// both names. A failure to start is logged, not returned.
void spawn_client(const std::vector<std::string>& command, const std::string& wayland_display, bool scope,
                  int priority, const std::optional<std::string>& activation_token,
                  const LaunchesHandle& launches) {
    std::optional<std::string> library_path;
    if (const char* value = std::getenv("LD_LIBRARY_PATH")) library_path = value;
    const std::uint64_t bits = scope ? unit_bits() : 0;
    if (command.empty()) return;

    std::vector<std::string> program = scope ? in_a_scope(command, bits) : command;
    std::vector<EnvChange> changes = desktop_environment(wayland_display, library_path);
    if (activation_token) {
        changes.push_back({"XDG_ACTIVATION_TOKEN", *activation_token});
        changes.push_back({"DESKTOP_STARTUP_ID", *activation_token});
    }
    // Copied before program is moved into start, so the log can still name what was executed,
    // which is the scope wrapper when scope is set.
    const std::string executed = program.front();
    auto started = start(std::move(program), changed_environment(changes), priority);
    if (!started) {
        log::error(spawning_target, "failed to spawn client",
                   {log::Field::plain("err", started.error().text()), log::Field::text("program", executed),
                    log::Field::texts("command", command)});
        return;
    }
    Child child = std::move(started).value();
    // start only returns a Child for a positive pid, so the unsigned cast keeps the value.
    const auto pid = static_cast<std::uint32_t>(child.pid());
    log::debug(spawning_target, "spawning client",
               {log::Field::plain("pid", pid), log::Field::texts("command", command),
                log::Field::text("wayland_display", wayland_display)});

    // The record is a file: it is written on the child's own waiter, never on the caller's
    // thread (the event loop).
    auto waiter = Thread::spawn_detached("<unnamed>", [child = std::move(child), launches, pid, command]() mutable {
        // A child whose start time launches::started cannot read is never entered. Removing it
        // later then finds nothing and writes nothing.
        if (launches) {
            if (auto start_time = launches::started(pid)) {
                launches->with([&](Launches& record) {
                    record.enter(pid, command, *start_time);
                    record.write();
                });
            }
        }
        // The Child was moved into this lambda, so only this detached thread reaps it.
        child.wait();
        if (!launches) return;
        launches->with([&](Launches& record) {
            // The record is rewritten only when the pid was actually in it.
            if (record.remove(pid)) record.write();
        });
    });
    // By this point the child is already running. A waiter that fails to start is treated as a
    // broken invariant, not as a spawn error.
    if (!waiter) invariant_broken("failed to spawn thread");
}

}  // namespace velmora::compositor
