#pragma once
// The test's own folder, file helpers, and a way to run a real peer and read what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/testing/child_process.hpp"
#include "velmora/testing/temp_folder.hpp"

extern char** environ;

namespace velmora::host::testing {

using velmora::testing::TempFolder;

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Writes the file, making its folders first.
inline void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Ran {
    int status = -1;  // the exit status, or -1 when it did not start or end normally
    std::string output;
};

// Runs argv (looked up in PATH) with these extra environment entries, standard output and
// error going to one file, and waits for it.
inline Ran run(std::vector<std::string> argv, std::vector<std::string> environment = {}) {
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    char out_name[] = "/tmp/velmora-run-XXXXXX";
    const int out = ::mkstemp(out_name);
    velmora::testing::ChildOptions options{.environment = &environment};
    options.files.dup2(out, STDOUT_FILENO).dup2(out, STDERR_FILENO).open(STDIN_FILENO, "/dev/null", O_RDONLY);
    Ran ran;
    if (const pid_t pid = velmora::testing::spawn_child(std::move(argv), options); pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    }
    ::close(out);
    ran.output = contents(out_name);
    ::unlink(out_name);
    return ran;
}

}  // namespace velmora::host::testing
