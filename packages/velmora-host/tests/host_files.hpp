#pragma once
// The test's own folder, file helpers, and a way to run a real peer and read what it wrote.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args, envs;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& env : environment) envs.push_back(env.data());
    envs.push_back(nullptr);
    pid_t pid = -1;
    Ran ran;
    if (::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envs.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    ran.output = contents(out_name);
    ::unlink(out_name);
    return ran;
}

}  // namespace velmora::host::testing
