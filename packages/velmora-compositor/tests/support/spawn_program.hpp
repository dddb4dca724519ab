#pragma once
// Starting a test's child programs (the compositor and its clients) with the streams they need.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "velmora/testing/child_process.hpp"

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
    std::string folder;       // where it runs; empty: here
};

// Starts `argv` (looked up in PATH when it names no folder) with `environment`, which gets
// PATH=/usr/bin:/bin unless it has a PATH; its process id, or -1 when it did not start. It
// dies with the thread that started it.
inline pid_t spawn_program(std::vector<std::string> argv, std::vector<std::string> environment,
                           const Streams& streams = {}) {
    const bool has_path = std::any_of(environment.begin(), environment.end(),
                                      [](const std::string& entry) { return entry.rfind("PATH=", 0) == 0; });
    if (!has_path) environment.push_back("PATH=/usr/bin:/bin");
    velmora::testing::ChildOptions options{.environment = &environment, .folder = streams.folder};
    if (streams.input >= 0) options.files.dup2(streams.input, STDIN_FILENO);
    if (!streams.output_file.empty()) {
        options.files.open(STDOUT_FILENO, streams.output_file, O_CREAT | O_WRONLY | O_TRUNC);
        options.files.dup2(STDOUT_FILENO, STDERR_FILENO);
    } else if (streams.output >= 0) {
        options.files.dup2(streams.output, STDOUT_FILENO);
    }
    if (streams.errors >= 0) options.files.dup2(streams.errors, STDERR_FILENO);
    return velmora::testing::spawn_child(std::move(argv), options);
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
