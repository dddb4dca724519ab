#pragma once
// The processes of a desktop round: each started in a process group of its own, watched
// through process descriptors, and ended by group. SIGINT, SIGTERM and SIGHUP become a stop
// that every wait of the launcher notices.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/guarded.hpp"
#include "velmora/launch/heard.hpp"
#include "velmora/launch/spawn.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/thread.hpp"

namespace velmora::launch {

// How a part ended: "the {name} exited ({how})".
struct Exit {
    std::string how;
    std::string name;

    std::string text() const { return "the " + name + " exited (" + how + ")"; }
    bool clean() const { return how == "exit status: 0"; }
    bool operator==(const Exit&) const = default;
};

struct RunError {
    std::string program;
    std::string name;
    SysError error;
    // "could not start the {name} at {program}: {error}"
    std::string message() const;
};

// A started child; reaped at most once, its ending kept after that.
class Process {
public:
    explicit Process(pid_t pid) : pid_(pid) {}
    Process(Process&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
    Process& operator=(Process&&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // The wait status once it has ended, asked without blocking; a look that fails is a fault.
    std::optional<int> ended();
    // The same look, its failure told (children reaped unasked leave nothing to look at).
    Result<std::optional<int>, SysError> look();
    // Waits for it to end: its wait status, or why waiting failed (another waiter reaped it,
    // or children are reaped unasked).
    Result<int, SysError> wait();

private:
    pid_t pid_;
    std::optional<int> status_;
};

struct Begun {
    Process process;
    OwnedFd pipe;  // the read end of the piped stream, if any
};

// Which of the child's streams goes to a pipe the launcher reads; the others are its own.
enum class Piped { Nothing, Stderr, Stdout };

// Starts the spawn in a new process group whose id is its pid, with the launcher's standard
// streams (but the piped one) and working directory; it gets SIGKILL should the launcher die
// first.
Result<Begun, RunError> started(const std::string& name, const Spawn& spawn, Piped piped);

using SharedHeard = std::shared_ptr<Guarded<Heard>>;

class Running {
public:
    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Ends every part's group, in order, and joins the readers.
    ~Running();

    void add(std::string name, Process process);
    // Starts the part with its standard error echoed and remembered in `heard`.
    Result<Unit, RunError> start_overheard(const std::string& name, const Spawn& spawn, SharedHeard heard);
    // The first part, in the order added, that has ended.
    std::optional<Exit> exited();
    // Blocks until a part ends or a stop is asked for (then the desktop's "interrupted").
    Exit until_one_exits();
    // Ends and forgets every part of that name.
    void let_go_of(const std::string& name);

private:
    struct Child {
        std::string name;
        std::unique_ptr<Process> process;
    };
    std::vector<Child> children_;
    std::vector<Thread> threads_;
};

// SIGTERM to the group, SIGKILL once the leader has ended or 3 s have passed, then reaps it.
void end_the_group(Process& process);

// An ignored SIGCHLD, inherited from whatever started the launcher, has its children reaped
// unasked and every wait for them fail: it is set back to its default, first thing.
void wait_for_our_own_children();
// Installs the stop handling for SIGINT, SIGTERM and SIGHUP and unblocks them on the calling
// thread; once per process.
void catch_interrupts();
bool interrupted();
// The read end of the pipe that becomes readable once a stop was asked for; -1 before
// catch_interrupts.
int interrupt_fd();

// "exit status: 3", "signal: 9 (SIGKILL)", ...
std::string how_it_ended(int wait_status);

}  // namespace velmora::launch
