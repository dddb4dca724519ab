#pragma once
// The compositor program as a child process in a folder of its own (runtime directory, home,
// session document, log), stopped by its pid; and short-lived client programs run against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/spawn_program.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace velmora::compositor::testing {

struct Ran {
    int status = -1;  // the exit status, or -1 after a signal
    std::string output;
};

class RunningCompositor {
public:
    // The folder holds runtime/ (XDG_RUNTIME_DIR), home/ (HOME), session.json and log.
    explicit RunningCompositor(const TempFolder& folder);
    RunningCompositor(const RunningCompositor&) = delete;
    RunningCompositor& operator=(const RunningCompositor&) = delete;
    ~RunningCompositor();

    // Starts the program with these arguments after the common ones (--session and
    // --chrome-socket, unless `own_arguments`), and VELMORA_LOG=debug plus `extra_environment`,
    // whose variables win over those.
    pid_t start(std::vector<std::string> arguments, std::vector<std::string> extra_environment = {},
                bool own_arguments = false);
    // From now on the program's output goes to a pipe that nobody reads, not to the log.
    void write_to_a_closed_pipe() { closed_output_ = true; }
    // From now on the program starts without HOME in its environment.
    void without_home() { without_home_ = true; }
    // Whether session.json appeared while the program ran; then waits for the renderer's set-up,
    // which runs beside the loop's first turns, to end, so that the program idles from here on.
    bool published();
    // Whether session.json appeared while the program ran, without waiting for anything more.
    bool session_appeared();
    // Sends the signal and waits for the program: its exit status, or -1 after a signal.
    int stop(int signal = SIGTERM);
    // Waits for the program to end on its own.
    int wait();
    bool running() const;

    std::string log() const { return contents(log_path_); }
    // Waits for the log to hold `text`.
    bool log_shows(const std::string& text) const;

    std::string runtime_dir() const { return runtime_dir_; }
    std::string session_path() const { return session_path_; }
    std::string chrome_socket() const { return chrome_socket_; }
    // The environment a client of the apps' display gets.
    std::vector<std::string> client_environment(const std::string& display = "wayland-1") const;

    pid_t pid() const { return pid_; }

private:
    std::string runtime_dir_;
    std::string home_;
    std::string session_path_;
    std::string chrome_socket_;
    std::string log_path_;
    pid_t pid_ = -1;
    bool closed_output_ = false;
    bool without_home_ = false;
};

// Orphans of a killed compositor become this process's children, so that it reaps them and
// their process ids stop naming anything.
inline void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// How often `part` stands in `text`, as a log or a line holds it.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

namespace detail {

// Waits for the child at most `limit`; kills it after that.
inline int reap(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "a program ran too long and was killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// A program's status and what it wrote to standard output and error, waiting at most 30 s.
inline Ran run_program(std::vector<std::string> argv, const std::vector<std::string>& environment) {
    TempFolder out;
    const std::string output_path = out.at("output");
    const pid_t pid = spawn_client(argv, environment, output_path);
    if (pid <= 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {};
    }
    Ran ran;
    ran.status = detail::reap(pid, velmora::testing::patience);
    ran.output = contents(output_path);
    return ran;
}

// Every line "global <interface>" the sandbox client printed, as interfaces.
inline std::vector<std::string> globals_in(const std::string& output) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = output.find("global ", at)) != std::string::npos) {
        const std::size_t end = output.find('\n', at);
        found.push_back(output.substr(at + 7, end - at - 7));
        at = end;
    }
    return found;
}

inline RunningCompositor::RunningCompositor(const TempFolder& folder)
    : runtime_dir_(folder.at("runtime")),
      home_(folder.at("home")),
      session_path_(folder.at("session.json")),
      chrome_socket_(folder.at("chrome.sock")),
      log_path_(folder.at("log")) {
    std::filesystem::create_directory(runtime_dir_);
    std::filesystem::create_directory(home_);
    ::chmod(runtime_dir_.c_str(), 0700);
}

inline RunningCompositor::~RunningCompositor() {
    if (running()) stop(SIGKILL);
}

inline pid_t RunningCompositor::start(std::vector<std::string> arguments, std::vector<std::string> extra_environment,
                               bool own_arguments) {
    std::vector<std::string> argv = {VELMORA_COMPOSITOR_PROGRAM};
    if (!own_arguments) {
        argv.insert(argv.end(), {"--session", session_path_, "--chrome-socket", chrome_socket_});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir_, "PATH=/usr/bin:/bin", "VELMORA_LOG=debug"};
    if (!without_home_) env.push_back("HOME=" + home_);
    env.insert(env.begin(), extra_environment.begin(), extra_environment.end());

    int log = -1;
    if (closed_output_) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        ::close(ends[0]);
        log = ends[1];
    } else {
        log = ::open(log_path_.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    }
    pid_ = spawn_program(argv, env, {.output = log, .errors = log});
    ::close(log);
    if (pid_ <= 0) {
        ADD_FAILURE() << "cannot start the compositor";
        pid_ = -1;
    }
    return pid_;
}

inline bool RunningCompositor::session_appeared() {
    const auto seen = [&] { return std::filesystem::exists(session_path_); };
    eventually([&] { return seen() || !running(); });
    return seen();
}

inline bool RunningCompositor::published() {
    if (!session_appeared()) return false;
    if (!closed_output_) {
        eventually([&] { return log().find("the renderer's set-up has ended") != std::string::npos || !running(); });
    }
    return true;
}

inline bool RunningCompositor::running() const {
    if (pid_ <= 0) return false;
    // Peeks without reaping, so that wait and stop still find the program.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

inline int RunningCompositor::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return wait();
}

inline int RunningCompositor::wait() {
    if (pid_ <= 0) return -1;
    const int status = detail::reap(pid_, velmora::testing::patience);
    pid_ = -1;
    return status;
}

inline bool RunningCompositor::log_shows(const std::string& text) const {
    return eventually([&] { return log().find(text) != std::string::npos; });
}

inline std::vector<std::string> RunningCompositor::client_environment(const std::string& display) const {
    return {"XDG_RUNTIME_DIR=" + runtime_dir_, "WAYLAND_DISPLAY=" + display};
}

// Kills a process that is not ours to wait for, and reaps it if it was adopted.
inline void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);  // fails harmlessly for a process that is not our child
}

}  // namespace velmora::compositor::testing
