#pragma once
// For benchmarks that make themselves the subreaper of what they start: the programs a stopped
// program started become ours, and none of them outlives the benchmark.
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::bench {

inline void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The processes whose parent we are, by pid.
inline std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::stringstream text;
        text << file.rdbuf();
        const std::string stat = text.str();
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        // After the name come the state and the parent's pid.
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        std::string parent;
        if (fields >> state >> parent && parent == self) children.push_back(std::stoi(pid));
    }
    return children;
}

// Waits for the adopted programs, which end once their compositor's socket is gone; any that
// has not within five seconds is killed.
inline void reap_adopted() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended < 0) return;  // no child left
        if (ended > 0) continue;
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const pid_t child : own_children()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace velmora::bench
