/*
 * Runs a Wayland display for tests. The constructor makes a private runtime directory under /tmp,
 * listens on a Unix socket there and hooks the listening descriptor into the display's event loop;
 * the loop's callback admits every waiting connection with the record set by admit_as. start runs
 * that loop on its own thread until stop, and the destructor stops it before removing the source,
 * the socket and the directory. wayland_info runs wayland-info against the same socket and returns
 * its output, which listed_globals turns into one entry per advertised global.
 */
#pragma once
// A display with the desktop's globals on a socket in a private runtime directory, its
// event loop on a thread of its own, and wayland-info as the client that looks at it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/testing/child_process.hpp"
#include "velmora/thread.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/globals.hpp"

extern char** environ;

namespace velmora::wayland::testing {

// One line "interface: 'wl_seat', version: 9, name: 18" of wayland-info.
struct Listed {
    std::string interface;
    int version = 0;
    int name = 0;
};

// Walks the report once, taking each quoted interface name and then the first "version:" and
// "name:" found after its closing quote. For "interface: 'wl_seat', version: 9, name: 18" it
// yields {"wl_seat", 9, 18}; std::stoi skips the space after each colon and stops at the comma.
inline std::vector<Listed> listed_globals(const std::string& report) {
    std::vector<Listed> listed;
    size_t at = 0;
    while ((at = report.find("interface: '", at)) != std::string::npos) {
        // 12 is the length of "interface: '", so at now points at the first letter of the name.
        at += 12;
        size_t end = report.find('\'', at);
        Listed one{report.substr(at, end - at)};
        size_t version = report.find("version:", end);
        size_t name = report.find("name:", end);
        one.version = std::stoi(report.substr(version + 8));
        one.name = std::stoi(report.substr(name + 5));
        listed.push_back(one);
        // Resuming at the closing quote makes the next search start after this entry's name.
        at = end;
    }
    return listed;
}

// Turns a result-like value from a set-up call into its contents, throwing rather than letting a
// test go on with a failed object; R needs a boolean test and an rvalue value().
template <class R>
auto made(R result) {
    if (!result) throw std::runtime_error("test set-up failed");
    return std::move(result).value();
}

class TestServer {
public:
    TestServer() : display_(made(Display::create())) {
        // mkdtemp overwrites the XXXXXX in place, so afterwards pattern holds the created
        // directory's name.
        char pattern[] = "/tmp/velmora-wayland-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no runtime directory");
        runtime_dir_ = pattern;
        // Non-blocking, so the accept loop in accept_all ends when no connection is left waiting
        // instead of stalling the event loop.
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = runtime_dir_ + "/" + socket_name;
        // At most sun_path minus one bytes are copied, and the zeroed address keeps the last byte
        // as the terminator.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listen_fd_, 16) != 0)
            throw std::runtime_error("cannot listen on the test socket");
        source_ = wl_event_loop_add_fd(display_.loop(), listen_fd_, WL_EVENT_READABLE, accept_all, this);
    }

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    ~TestServer() {
        // Joining the loop thread first means it can no longer dispatch the source or use the
        // descriptor that are removed and closed next.
        stop();
        wl_event_source_remove(source_);
        close(listen_fd_);
        std::filesystem::remove_all(runtime_dir_);
    }

    Display& display() { return display_; }

    // The record every client admitted from now on gets.
    void admit_as(ClientState record) {
        // Locked because accept_all reads record_ on the loop thread.
        std::lock_guard lock(mutex_);
        record_ = std::move(record);
    }

    void start() {
        loop_ = made(Thread::spawn("test wayland loop", [this] {
            while (!stopping_) {
                // The 20 ms timeout bounds how long stopping_ goes unchecked, so stop returns soon
                // after it is called.
                wl_event_loop_dispatch(display_.loop(), 20);
                // Sends the events queued while dispatching.
                wl_display_flush_clients(display_.raw());
            }
        }));
    }

    void stop() {
        stopping_ = true;
        // Nothing to join if start was never called.
        if (loop_) loop_->join();
    }

    // What wayland-info prints for the display, standard error included.
    std::string wayland_info() const {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir_,
                                              std::string("WAYLAND_DISPLAY=") + socket_name, "PATH=/usr/bin:/bin"};
        velmora::testing::ChildOptions options{.environment = &env};
        // Both output streams go to the same pipe, so the returned text holds them interleaved.
        options.files.dup2(pipe_fds[1], STDOUT_FILENO).dup2(pipe_fds[1], STDERR_FILENO);
        const pid_t pid = velmora::testing::spawn_child({"timeout", "20", "wayland-info"}, options);
        // The parent's write end must be closed, or the read loop below would never see end of
        // file once the child exits.
        close(pipe_fds[1]);
        if (pid <= 0) {
            close(pipe_fds[0]);
            throw std::runtime_error("cannot start wayland-info");
        }
        std::string output;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return output;
    }

    // Joined to the runtime directory for bind, and handed to the child as WAYLAND_DISPLAY.
    static constexpr const char* socket_name = "wayland-test";

private:
    static int accept_all(int fd, uint32_t, void* data) {
        auto& server = *static_cast<TestServer*>(data);
        int connection = 0;
        // Accepts until accept4 fails, as it does once the non-blocking queue is empty; each
        // connection gets its own copy of the record, taken under the lock.
        while ((connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            ClientState record;
            {
                std::lock_guard lock(server.mutex_);
                record = server.record_;
            }
            (void)server.display_.admit(connection, std::move(record));
        }
        return 0;
    }

    Display display_;
    std::string runtime_dir_;
    int listen_fd_ = -1;
    wl_event_source* source_ = nullptr;
    std::mutex mutex_;
    // The record used until admit_as replaces it.
    ClientState record_{Owner{}, false};
    // Written by stop and read by the loop thread, hence atomic.
    std::atomic<bool> stopping_ = false;
    // Empty until start; stop joins only when it is set.
    std::optional<Thread> loop_;
};

}  // namespace velmora::wayland::testing
