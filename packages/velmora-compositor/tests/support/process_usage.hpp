#pragma once
// What a running process uses, read from /proc: resident memory, open files, threads and CPU time.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::compositor::testing {

// Resident memory in bytes; 0 once the process is gone.
inline std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

inline std::uint64_t thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoull(line.substr(8));
    return 0;
}

// Open file descriptors; 0 once the process is gone.
inline std::uint64_t open_files(pid_t pid) {
    std::uint64_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error))
        ++count;
    return count;
}

// Threads whose /proc/<pid>/task/<tid>/`file` first line passes `counts`.
template <class Counts>
std::uint64_t threads_whose(pid_t pid, const char* file, Counts counts) {
    std::uint64_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream read(task.path() / file);
        std::string seen;
        std::getline(read, seen);
        if (counts(seen)) ++count;
    }
    return count;
}

// Threads whose name (as /proc shows it) is not `name`.
inline std::uint64_t threads_not_named(pid_t pid, const std::string& name) {
    return threads_whose(pid, "comm", [&](const std::string& seen) { return seen != name; });
}

// Threads asleep in this kernel function: "wait_for_partner" is the open of a FIFO nobody
// opened from the other end.
inline std::uint64_t threads_waiting_in(pid_t pid, const std::string& function) {
    return threads_whose(pid, "wchan", [&](const std::string& seen) { return seen == function; });
}

// User and system CPU time spent so far.
inline std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its ")".
    const auto close = all.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) user = std::stoull(field);
        if (number == 15) system = std::stoull(field);
    }
    const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return std::chrono::milliseconds((user + system) * 1000 / ticks);
}

}  // namespace velmora::compositor::testing
