/*
 * Runs the external weston-simple-shm program against a server that offers only the compositor,
 * xdg_wm_base and shm globals. A minimal shell handler serves it: on each commit, it configures a
 * new toplevel once, releases the buffer and answers frame callbacks. The child receives one end
 * of a socket pair as descriptor 3 through WAYLAND_SOCKET, and sends its stdout and stderr into a
 * pipe. The test waits for more than ten frames, then stops the child with SIGINT, or SIGKILL if
 * it lingers. It checks that the child was still running, exited with status 0 and printed no
 * "error".
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "test_server.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/shell_handler.hpp"

extern char** environ;

namespace velmora::wayland {
namespace {

using testing::TestServer;

// The least a compositor does: configure each toplevel once, release every buffer and
// answer every frame callback at once.
class AnswerAtOnce : public ShellHandler {
public:
    void committed(Surface& surface) override {
        SurfaceState& state = surface.current();
        // Only the first commit of a toplevel sends a configure; later commits see
        // initial_configure_sent and skip it.
        if (Toplevel* toplevel = surface.toplevel(); toplevel != nullptr && !toplevel->initial_configure_sent())
            toplevel->send_configure();
        // Both the optional and the buffer inside it must be set; only then is the buffer released
        // and a frame counted.
        if (state.buffer && *state.buffer) {
            state.buffer->release();
            ++frames;
        }
        state.buffer.reset();
        // `std::exchange` empties the list before the callbacks run, so each callback is answered
        // exactly once.
        for (FrameCallback& callback : std::exchange(state.frame_callbacks, {})) callback.done(0);
        state.feedbacks.clear();
        state.damage.clear();
        state.buffer_damage.clear();
    }

    // Atomic because the test thread polls it while commits arrive on the loop thread.
    std::atomic<int> frames = 0;
};

struct Spawned {
    pid_t pid = -1;
    int output = -1;
};

// Starts the program connected through `connection`, handed down as WAYLAND_SOCKET.
Spawned spawn_client(int connection, const char* program) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    // WAYLAND_SOCKET makes libwayland-client use an already connected descriptor; the dup2 below
    // puts the connection at 3.
    const std::vector<std::string> env = {"WAYLAND_SOCKET=3", "PATH=/usr/bin:/bin"};
    velmora::testing::ChildOptions options{.environment = &env};
    options.files.dup2(pipe_fds[1], STDOUT_FILENO).dup2(pipe_fds[1], STDERR_FILENO).dup2(connection, 3);
    const pid_t pid = velmora::testing::spawn_child({program}, options);
    // The parent closes its write end so that `read_all` sees end of file once the child's copies
    // close.
    close(pipe_fds[1]);
    if (pid <= 0) {
        close(pipe_fds[0]);
        return {};
    }
    return {pid, pipe_fds[0]};
}

std::string read_all(int fd) {
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
    close(fd);
    return output;
}

TEST(SimpleShm, RunsAgainstTheProtocolLayerAloneWithoutAborting) {
    if (access("/usr/bin/weston-simple-shm", X_OK) != 0) GTEST_SKIP() << "weston-simple-shm is not installed";
    TestServer server;
    AnswerAtOnce handler;
    std::vector<Global> globals;
    globals.push_back(compositor_global(server.display()));
    globals.push_back(xdg_wm_base_global(server.display()));
    globals.push_back(shm_global(server.display()));
    set_shell_handler(server.display(), &handler);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Admitted before `start`, while the loop is not running yet.
    ASSERT_TRUE(server.display().admit(ends[0], ClientState{Owner{}, false}).ok());
    server.start();

    Spawned client = spawn_client(ends[1], "weston-simple-shm");
    // The parent's copy of the client end goes, leaving the child the only holder.
    close(ends[1]);
    ASSERT_GT(client.pid, 0);
    // With two buffers, more frames than that mean every buffer came back.
    EXPECT_TRUE(velmora::testing::eventually([&] { return handler.frames.load() > 10; }));
    int status = 0;
    // Checked before any signal is sent: a child that exited on its own fails the test, even with
    // status 0.
    bool still_running = waitpid(client.pid, &status, WNOHANG) == 0;
    if (still_running) {
        kill(client.pid, SIGINT);
        // SIGINT gives the child a chance to end cleanly. If it has not exited within
        // `eventually`'s wait, SIGKILL ends it and a blocking waitpid reaps it.
        if (!velmora::testing::eventually([&] { return waitpid(client.pid, &status, WNOHANG) == client.pid; })) {
            kill(client.pid, SIGKILL);
            waitpid(client.pid, &status, 0);
        }
    }
    std::string output = read_all(client.output);
    // The server stops before the handler is unset, so no commit can reach a cleared handler.
    server.stop();
    set_shell_handler(server.display(), nullptr);

    EXPECT_TRUE(still_running) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_GT(handler.frames.load(), 10) << output;
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmora::wayland
