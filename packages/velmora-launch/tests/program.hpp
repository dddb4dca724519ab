#pragma once
// Running the built `velmora` as a user would: arguments, an environment of the test's
// choosing and a working folder; its status and both output streams come back whole.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::launch::testing {

struct Ran {
    int status = -1;  // the exit status, -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Starts `argv` (found in the environment's PATH) in `folder`, with standard input read from
// the file `input`, and waits for its end.
inline Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& folder = "/", const std::string& input = "/dev/null") {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    velmora::testing::ChildOptions options{.environment = &environment, .folder = folder};
    options.files.open(STDIN_FILENO, input, O_RDONLY).dup2(out[1], STDOUT_FILENO).dup2(err[1], STDERR_FILENO);
    const pid_t pid = velmora::testing::spawn_child(argv, options);
    const bool spawned = pid > 0;
    ::close(out[1]);
    ::close(err[1]);
    Ran ran;
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::array<std::string*, 2> into{&ran.out, &ran.err};
    for (int open = 2; spawned && open > 0;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (!spawned) return ran;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// The built launcher with these arguments.
inline Ran velmora(std::vector<std::string> arguments, std::vector<std::string> environment = {"PATH=/usr/bin:/bin"},
                   const std::string& folder = "/") {
    arguments.insert(arguments.begin(), VELMORA_PROGRAM);
    return run(arguments, environment, folder);
}

// A folder of the test's own, removed with its contents at the end, named by strings.
class Scratch {
public:
    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file below the folder, making its folders; its path.
    std::string put(const std::string& name, const std::string& text, std::filesystem::perms mode =
                                                                            std::filesystem::perms::owner_read |
                                                                            std::filesystem::perms::owner_write) const {
        const std::filesystem::path path = at(name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        std::filesystem::permissions(path, mode);
        return path.string();
    }

private:
    velmora::testing::TempFolder folder_;
    std::string path_ = folder_.path().string();
};

using compositor::testing::contents;

}  // namespace velmora::launch::testing
