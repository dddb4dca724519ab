// A Wayland client for the compositor's tests. It connects to $WAYLAND_DISPLAY and, as its
// first argument says:
//   globals                 lists the globals it sees, failing when the compositor hangs up
//   sandboxed <dir>         commits a security context whose listener lives in <dir>, then
//                           lists the globals a client of that listener sees
//   bare <dir>              the same with a context that names no sandbox at all
//   bad-listener <kind>     hands create_listener a "file" or an "unlistened" socket
//   app-id-twice            sets a context's app id twice
//   commit-twice            commits a context twice
//   closed <dir>            commits a context, connects through it, closes the context's
//                           pipe, then connects again
// and prints one line per finding: "global <interface>", "error <interface> <code>",
// "answered <who>" or "silent <who>".
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "security-context-v1-client-protocol.h"

namespace {

// How long an answer the compositor owes may take on a loaded machine.
constexpr std::chrono::seconds expected{30};

// What a connection's registry showed; the manager goes with it.
struct Registry {
    Registry() = default;
    Registry(Registry&& other) noexcept
        : interfaces(std::move(other.interfaces)), manager(std::exchange(other.manager, nullptr)) {}
    Registry& operator=(Registry&&) = delete;
    ~Registry() {
        if (manager != nullptr) wp_security_context_manager_v1_destroy(manager);
    }

    std::vector<std::string> interfaces;
    wp_security_context_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& seen = *static_cast<Registry*>(data);
    seen.interfaces.emplace_back(interface);
    if (std::strcmp(interface, wp_security_context_manager_v1_interface.name) == 0)
        seen.manager = static_cast<wp_security_context_manager_v1*>(
            wl_registry_bind(registry, name, &wp_security_context_manager_v1_interface, 1));
}

void global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {global, global_remove};

Registry look(wl_display* display) {
    Registry seen;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &seen);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    return seen;
}

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "sandbox-client: %s\n", why);
    std::exit(2);
}

// After a failed roundtrip: the protocol error the compositor sent, if any.
void print_error(wl_display* display) {
    const wl_interface* interface = nullptr;
    const uint32_t code = wl_display_get_protocol_error(display, &interface, nullptr);
    if (interface != nullptr) std::printf("error %s %u\n", interface->name, code);
    else std::printf("error none 0\n");
}

int listening_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)
        die("cannot listen");
    return fd;
}

int connect_to(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("cannot connect");
    return fd;
}

struct Context {
    wp_security_context_v1* context;
    int close_write;  // the end the client keeps: closing it ends the listener
};

Context create_context(const Registry& seen, int listen_fd) {
    if (seen.manager == nullptr) die("no security-context manager");
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) die("no pipe");
    wp_security_context_v1* context =
        wp_security_context_manager_v1_create_listener(seen.manager, listen_fd, pipe_fds[0]);
    close(pipe_fds[0]);
    return {context, pipe_fds[1]};
}

// Whether the compositor answers a roundtrip on the connection within `limit`.
bool answers(wl_display* display, std::chrono::milliseconds limit) {
    wl_callback* callback = wl_display_sync(display);
    bool done = false;
    static const wl_callback_listener listener = {[](void* data, wl_callback*, uint32_t) {
        *static_cast<bool*>(data) = true;
    }};
    wl_callback_add_listener(callback, &listener, &done);
    wl_display_flush(display);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd watch{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
        if (wl_display_dispatch(display) < 0) break;
    }
    wl_callback_destroy(callback);
    return done;
}

int sandboxed(wl_display* display, const std::string& dir, bool named) {
    const Registry seen = look(display);
    const std::string path = dir + "/sandbox.sock";
    const int listen_fd = listening_socket(path);
    Context made = create_context(seen, listen_fd);
    if (named) {
        wp_security_context_v1_set_sandbox_engine(made.context, "org.example.sandbox");
        wp_security_context_v1_set_app_id(made.context, "org.example.App");
        wp_security_context_v1_set_instance_id(made.context, "1");
    }
    wp_security_context_v1_commit(made.context);
    wp_security_context_v1_destroy(made.context);
    if (wl_display_roundtrip(display) < 0) {
        print_error(display);
        return 1;
    }
    wl_display* inside = wl_display_connect_to_fd(connect_to(path));
    if (inside == nullptr) die("cannot connect through the context");
    for (const std::string& interface : look(inside).interfaces) std::printf("global %s\n", interface.c_str());
    wl_display_disconnect(inside);
    return 0;
}

int closed(wl_display* display, const std::string& dir) {
    const Registry seen = look(display);
    const std::string path = dir + "/sandbox.sock";
    Context made = create_context(seen, listening_socket(path));
    wp_security_context_v1_commit(made.context);
    if (wl_display_roundtrip(display) < 0) die("the commit was refused");
    wl_display* first = wl_display_connect_to_fd(connect_to(path));
    std::printf("%s first\n", answers(first, expected) ? "answered" : "silent");
    close(made.close_write);
    // The pipe hung up before this roundtrip was asked: the loop that answers it has seen the
    // hang-up by the end of that turn, and the second roundtrip comes after that turn.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    wl_display* second = wl_display_connect_to_fd(connect_to(path));
    // Silence cannot be awaited: a second is long for a listener that is still there.
    std::printf("%s second\n", answers(second, std::chrono::seconds(1)) ? "answered" : "silent");
    std::printf("%s first\n", answers(first, expected) ? "answered" : "silent");
    wl_display_disconnect(second);
    wl_display_disconnect(first);
    wp_security_context_v1_destroy(made.context);
    return 0;
}

int bad_listener(wl_display* display, const std::string& kind) {
    const Registry seen = look(display);
    int fd = -1;
    if (kind == "file") {
        char name[] = "/tmp/velmora-sandbox-client-XXXXXX";
        fd = mkstemp(name);
        unlink(name);
    } else {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) die("no descriptor");
    const Context made = create_context(seen, fd);
    if (wl_display_roundtrip(display) < 0) print_error(display);
    else std::printf("accepted\n");
    wp_security_context_v1_destroy(made.context);
    return 0;
}

int misuse(wl_display* display, const std::string& dir, bool app_id_twice) {
    const Registry seen = look(display);
    Context made = create_context(seen, listening_socket(dir + "/misused.sock"));
    if (app_id_twice) {
        wp_security_context_v1_set_app_id(made.context, "one");
        wp_security_context_v1_set_app_id(made.context, "two");
    } else {
        wp_security_context_v1_commit(made.context);
        wp_security_context_v1_commit(made.context);
    }
    if (wl_display_roundtrip(display) < 0) print_error(display);
    else std::printf("accepted\n");
    wp_security_context_v1_destroy(made.context);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("which test?");
    const std::string mode = argv[1];
    const std::string argument = argc > 2 ? argv[2] : "";
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) die("cannot connect");
    int status = 0;
    if (mode == "globals") {
        for (const std::string& interface : look(display).interfaces) std::printf("global %s\n", interface.c_str());
        if (wl_display_get_error(display) != 0) status = 1;
    } else if (mode == "sandboxed" || mode == "bare") {
        status = sandboxed(display, argument, mode == "sandboxed");
    } else if (mode == "closed") {
        status = closed(display, argument);
    } else if (mode == "bad-listener") {
        status = bad_listener(display, argument);
    } else if (mode == "app-id-twice" || mode == "commit-twice") {
        status = misuse(display, argument, mode == "app-id-twice");
    } else {
        die("unknown test");
    }
    std::fflush(stdout);
    wl_display_disconnect(display);
    return status;
}
