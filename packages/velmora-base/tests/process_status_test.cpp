#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "velmora/process_status.hpp"

namespace velmora {
namespace {

// The wait status of a child that runs `end`, which must not return.
template <class F>
int status_of_child(F end) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No core file from the signals below, whatever the core pattern says.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::prctl(PR_SET_DUMPABLE, 0);
        end();
        ::_exit(127);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

TEST(ProcessStatus, EndingsOfRealChildren) {
    EXPECT_EQ(ending_text(status_of_child([] { ::_exit(0); })), "exit status: 0");
    EXPECT_EQ(ending_text(status_of_child([] { ::_exit(3); })), "exit status: 3");
    EXPECT_EQ(ending_text(status_of_child([] { ::raise(SIGKILL); })), "signal: 9 (SIGKILL)");
    // The default action first: a sanitizer's handler would turn the signal into an exit.
    EXPECT_EQ(ending_text(status_of_child([] {
                  ::signal(SIGSEGV, SIG_DFL);
                  ::raise(SIGSEGV);
              })),
              "signal: 11 (SIGSEGV)");
    // Real-time signals have no standard name: the parenthesised part is left out.
    EXPECT_EQ(ending_text(status_of_child([] { ::raise(SIGRTMIN + 1); })),
              "signal: " + std::to_string(SIGRTMIN + 1));
}

TEST(ProcessStatus, CoreDumpedIsSaidAfterTheSignal) {
    EXPECT_EQ(ending_text(SIGSEGV | WCOREFLAG), "signal: 11 (SIGSEGV) (core dumped)");
    EXPECT_EQ(ending_text(SIGABRT | WCOREFLAG), "signal: 6 (SIGABRT) (core dumped)");
}

}  // namespace
}  // namespace velmora
