// Peers started for a test: their files and folder as asked, a program that cannot run told
// apart from one that ran, and none left behind by a test process that ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "velmora/testing/child_process.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::testing {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Gone, or a zombie that nobody reaps here: either way it no longer runs.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(SpawnChild, RunsInItsFolderWithItsEnvironmentAndFilesInOrder) {
    TempFolder folder;
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "GREETING=hello"};
    ChildOptions options{.environment = &environment, .folder = folder.path().string()};
    options.files.open(STDOUT_FILENO, folder.at("out"), O_WRONLY | O_CREAT | O_TRUNC).dup2(STDOUT_FILENO, STDERR_FILENO);
    const pid_t pid = spawn_child({"sh", "-c", "pwd; echo \"$GREETING\"; echo said >&2"}, options);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(folder.at("out")), folder.path().string() + "\nhello\nsaid\n");
}

TEST(SpawnChild, AProgramThatCannotRunIsNoChild) {
    TempFolder folder;
    for (const auto& [name, mode] : {std::pair{"plain", 0644}, std::pair{"marked", 0755}}) {
        std::ofstream(folder.at(name)) << "neither a script nor a program\n";
        ::chmod(folder.at(name).c_str(), mode);
    }
    struct Case {
        std::string program;
        int error;
    };
    const Case cases[] = {{"/nowhere/program", ENOENT},
                          {"no-such-program-on-the-path", ENOENT},
                          {folder.at("plain"), EACCES},
                          {folder.at("marked"), ENOEXEC}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(spawn_child({c.program}), -1) << c.program;
        EXPECT_EQ(errno, c.error) << c.program;
    }
}

// A test process that starts a daemon and then crashes takes the daemon with it.
TEST(SpawnChild, APeerEndsWithTheProcessThatStartedIt) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    if (test == 0) {
        const pid_t peer = spawn_child({"sleep", "60"});
        [[maybe_unused]] const ssize_t told = ::write(ends[1], &peer, sizeof peer);
        ::_exit(0);
    }
    ::close(ends[1]);
    pid_t peer = -1;
    ASSERT_EQ(::read(ends[0], &peer, sizeof peer), static_cast<ssize_t>(sizeof peer));
    ::close(ends[0]);
    ASSERT_GT(peer, 0);
    ::waitpid(test, nullptr, 0);
    const bool gone = eventually([&] { return ended(peer); });
    if (!gone) ::kill(peer, SIGKILL);
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace velmora::testing
