#pragma once
// Starting a test's peers (daemons, clients, helper programs) so that they die with the test:
// one that crashed or was killed leaves nothing behind to hold the test runner up.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::testing {

// What becomes of the child's descriptors before its program runs, step by step.
class ChildFiles {
public:
    // `from` becomes `to`; the same number stays open across the exec.
    ChildFiles& dup2(int from, int to) {
        steps_.push_back({from, to, {}, 0});
        return *this;
    }
    // The file at `path`, opened with `flags` (made with mode 0600), becomes `to`.
    ChildFiles& open(int to, std::string path, int flags) {
        steps_.push_back({-1, to, std::move(path), flags});
        return *this;
    }

private:
    friend struct ChildStart;
    struct Step {
        int from;
        int to;
        std::string path;
        int flags;
    };
    std::vector<Step> steps_;
};

struct ChildOptions {
    // Null: this process's environment.
    const std::vector<std::string>* environment = nullptr;
    ChildFiles files;
    // A process group of its own, so that its children can be ended with it.
    bool own_group = false;
    // Where it runs, once its files are in place; empty: here.
    std::string folder;
};

// Everything the child needs, made before the fork: between fork and exec a threaded
// process may only make async-signal-safe calls.
struct ChildStart {
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (std::string& text : texts) out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    }

    // The program a name stands for, looked up in this process's PATH as posix_spawnp does.
    static std::optional<std::string> program(const std::string& name) {
        if (name.find('/') != std::string::npos) return name;
        const char* path = std::getenv("PATH");
        const std::string folders = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
        for (std::size_t at = 0; at <= folders.size();) {
            std::size_t end = folders.find(':', at);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = end > at ? folders.substr(at, end - at) : ".";
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            at = end + 1;
        }
        return std::nullopt;
    }

    // Runs in the child: it never returns.
    [[noreturn]] static void become(const ChildOptions& options, pid_t parent, const char* program, char* const* argv,
                                    char* const* envp, int report) {
        const ChildFiles& files = options.files;
        // The signal comes when the starting thread ends, so only the main thread's children
        // get it; a parent gone already is noticed here.
        if (parent > 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
        }
        if (options.own_group) ::setpgid(0, 0);
        // The report moves above every descriptor the steps make, lest one of them replaces it.
        int highest = 2;
        for (const ChildFiles::Step& step : files.steps_) highest = step.to > highest ? step.to : highest;
        if (report >= 0 && report <= highest) report = ::fcntl(report, F_DUPFD_CLOEXEC, highest + 1);
        for (const ChildFiles::Step& step : files.steps_) {
            int from = step.from;
            if (!step.path.empty()) from = ::open(step.path.c_str(), step.flags | O_CLOEXEC, 0600);
            if (from < 0) fail(report);
            if (from == step.to) {
                if (::fcntl(from, F_SETFD, 0) != 0) fail(report);
            } else {
                if (::dup2(from, step.to) < 0) fail(report);
                if (!step.path.empty()) ::close(from);
            }
        }
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) fail(report);
        ::execve(program, argv, envp);
        fail(report);
    }

    [[noreturn]] static void fail(int report) {
        const int error = errno;
        if (report >= 0) {
            [[maybe_unused]] const ssize_t told = ::write(report, &error, sizeof error);
        }
        ::_exit(127);
    }
};

// Starts `argv` (looked up in PATH when it names no folder); its process id, or -1 with errno
// set when it did not start. Started on the test's main thread, it is killed when the test
// process ends; started on another thread (a service's worker, say), it is left to its
// starter, whose thread may end before it.
inline pid_t spawn_child(std::vector<std::string> argv, const ChildOptions& options = {}) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    const auto program = ChildStart::program(argv[0]);
    if (!program) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> environment;
    if (options.environment != nullptr) environment = *options.environment;
    const std::vector<char*> args = ChildStart::pointers(argv);
    const std::vector<char*> envs = ChildStart::pointers(environment);
    char* const* envp = options.environment != nullptr ? envs.data() : environ;
    // Without a descriptor to spare (a test that lowered its limit) a child that cannot run
    // just ends with status 127, as from a shell.
    int report[2] = {-1, -1};
    const bool reported = ::pipe2(report, O_CLOEXEC) == 0;
    const bool main_thread = ::syscall(SYS_gettid) == ::getpid();
    const pid_t parent = main_thread ? ::getpid() : 0;
    const pid_t pid = ::fork();
    if (pid == 0) ChildStart::become(options, parent, program->c_str(), args.data(), envp, report[1]);
    if (!reported) return pid;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    // The report's end closes at the exec; an errno comes instead when the child failed.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got <= 0) return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = error;
    return -1;
}

}  // namespace velmora::testing
