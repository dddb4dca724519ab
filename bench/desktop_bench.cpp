// bench_desktop [idle seconds]: how long `velmora <example shell>` takes from its start to
// "velmora is up" on the real compositor with instant stand-ins (engine and builder), and how
// often the launcher wakes up while the desktop sits idle (60 s unless given; the goal is 0,
// like `sleep`).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The launcher's pid and the read end of the pipe carrying its standard output; stop ends the
// process and closes that end.
struct Launched {
    pid_t pid = -1;
    int output = -1;
};

// The environment holds only these variables, built from the temp folder and build-time paths;
// stdout goes into a pipe and stderr is discarded.
Launched launch(const velmora::bench::TempFolder& folder) {
    std::vector<std::string> argv{VELMORA_LAUNCHER, VELMORA_EXAMPLE_SHELL};
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + folder.at("runtime"),
                                 "HOME=" + folder.at("home"),
                                 "XDG_CONFIG_HOME=" + folder.at("config"),
                                 "PATH=/usr/bin:/bin",
                                 "OZONE=headless",
                                 "VELMORA_COMPOSITOR=" VELMORA_COMPOSITOR_PROGRAM,
                                 "VELMORA_ENGINE=" VELMORA_ENGINE_DIR,
                                 "VELMORA_BUILDER=" VELMORA_BUILDER_PROGRAM};
    int ends[2];
    // Both ends close on exec; the dup2 onto stdout makes a copy without that flag, so the
    // launcher inherits only the write end, as its stdout.
    velmora::check(::pipe2(ends, O_CLOEXEC) == 0, "a pipe can be made");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Launched launched;
    velmora::check(::posix_spawn(&launched.pid, argv[0].c_str(), &actions, nullptr,
                                 velmora::bench::pointers(argv).data(), velmora::bench::pointers(env).data()) == 0,
                   "the launcher starts");
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    launched.output = ends[0];
    return launched;
}

// Reads the launcher's output until it says it is up.
bool until_up(int output) {
    // All output is kept so the marker is found even when it is split across two reads.
    std::string seen;
    char buffer[4096];
    while (seen.find("Ctrl-C to stop.") == std::string::npos) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Context switches of every thread of the process: each one is a wake-up.
long long switches(pid_t pid) {
    // Adds the voluntary and nonvoluntary counts of every task, so a thread at 12 and 3
    // contributes 15; returns -1 if the task folder cannot be opened.
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    while (dirent* entry = ::readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
    }
    ::closedir(dir);
    return total;
}

// Sends SIGINT, as Ctrl-C would, and waits with no time limit for the launcher to exit.
void stop(const Launched& launched) {
    ::kill(launched.pid, SIGINT);
    ::waitpid(launched.pid, nullptr, 0);
    ::close(launched.output);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which makes the idle window zero seconds long.
    const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::vector<std::int64_t> bring_ups;
    for (int run = 0; run < 5; ++run) {
        velmora::bench::TempFolder folder;
        // The environment points at these folders, so they must exist before the launch.
        for (const char* name : {"runtime", "home", "config"}) std::filesystem::create_directory(folder.at(name));
        const auto start = Clock::now();
        const Launched launched = launch(folder);
        // The launcher is still stopped and reaped before returning 1.
        if (!until_up(launched.output)) {
            std::fprintf(stderr, "bench_desktop: the desktop did not come up\n");
            stop(launched);
            return 1;
        }
        bring_ups.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        // Only the last run is watched while idle, and its bring-up sample was already taken
        // above, so the idle wait does not count toward it.
        if (run == 4) {
            // Let the start-up's last messages settle before the idle window opens.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Counts only the launcher's own threads under /proc, not the compositor or other
            // programs it starts.
            const long long before = switches(launched.pid);
            std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
            const long long after = switches(launched.pid);
            std::printf("launcher wake-ups over %d idle seconds: %lld\n", idle_seconds, after - before);
        }
        stop(launched);
    }
    // After sorting, front and back are the best and worst runs, and the median of the five
    // samples is read by percentile; microseconds divided by 1000 print as milliseconds.
    std::sort(bring_ups.begin(), bring_ups.end());
    std::printf("bring-up to \"velmora is up\" (5 runs): median %.1f ms, best %.1f ms, worst %.1f ms\n",
                double(velmora::bench::percentile(bring_ups, 0.5)) / 1000, double(bring_ups.front()) / 1000,
                double(bring_ups.back()) / 1000);
    return 0;
}
