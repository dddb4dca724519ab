#pragma once
// Starting a test's child programs (the compositor and its clients) with the streams they need.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velmora::compositor::testing {

namespace detail {

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace detail

// Where a child's standard streams go; each one not given is this process's own.
struct Streams {
    int input = -1;           // becomes standard input
    int output = -1;          // becomes standard output
    int errors = -1;          // becomes standard error
    std::string output_file;  // made anew for standard output and error, in place of `output`
};

// Starts `argv` (looked up in PATH when it names no folder) with `environment`, which gets
// PATH=/usr/bin:/bin unless it has a PATH; its process id, or -1 when it did not start.
inline pid_t spawn_program(std::vector<std::string> argv, std::vector<std::string> environment,
                           const Streams& streams = {}) {
    const bool has_path = std::any_of(environment.begin(), environment.end(),
                                      [](const std::string& entry) { return entry.rfind("PATH=", 0) == 0; });
    if (!has_path) environment.push_back("PATH=/usr/bin:/bin");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input >= 0) posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO);
    if (!streams.output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.output_file.c_str(),
                                         O_CREAT | O_WRONLY | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (streams.output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO);
    }
    if (streams.errors >= 0) posix_spawn_file_actions_adddup2(&actions, streams.errors, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, detail::pointers(argv).data(),
                                       detail::pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Starts `argv` writing its standard output and error to the file `output`, made anew.
inline pid_t spawn_client(std::vector<std::string> argv, std::vector<std::string> environment,
                          const std::string& output, int input = -1) {
    return spawn_program(std::move(argv), std::move(environment), {.input = input, .output_file = output});
}

// weston-simple-shm on the display of `environment`, writing to `output`; -1 when it did not start.
inline pid_t drawing_client(std::vector<std::string> environment, const std::string& output) {
    return spawn_client({"weston-simple-shm"}, std::move(environment), output);
}

}  // namespace velmora::compositor::testing
