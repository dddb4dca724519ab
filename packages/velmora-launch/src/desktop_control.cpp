/*
 * Serves a desktop's control socket, a Unix stream socket that answers one JSON request per
 * connection. take claims the socket's path: it refuses a path where something still answers or
 * where a non-socket file sits, removes a leftover socket file, binds, listens and limits the
 * socket to the owner. answering runs a detached thread that accepts connections and gives each
 * one its own detached thread. Each connection thread reads a single line, answers a "which_shell"
 * or "load_shell" request through answer_to, and closes. A Control unlinks its path when destroyed
 * while it still holds a socket.
 */
#include "velmora/launch/desktop_control.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "velmora/json.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/thread.hpp"

namespace velmora::launch {
namespace {

bool addressed(sockaddr_un& address, const std::string& path) {
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zero-initialised address in take
    // provides; a path that does not fit is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string answer_to(std::string_view line, const ServedShell& served, const std::string& command_socket) {
    auto refused = [](std::string why) {
        return json::to_string(json::Value(json::Object{{"type", "refused"}, {"why", std::move(why)}}));
    };
    auto shell_answer = [](const Shell& shell) {
        return json::to_string(json::Value(json::Object{{"type", "shell"}, {"module", shown(shell.file())}}));
    };
    auto request = json::parse(line);
    // A request must be a JSON object whose "type" is a string; anything else, including
    // unparsable text, gets a "refused" answer rather than an error.
    const json::Value* type = request && request->kind() == json::Value::Kind::Object ? request->find("type") : nullptr;
    if (!type || type->kind() != json::Value::Kind::String) return refused("not a request this desktop knows");
    if (type->as_string() == "which_shell") return shell_answer(launch::served(served));
    if (type->as_string() == "load_shell") {
        const json::Value* root = request->find("root");
        const json::Value* module = request->find("module");
        if (!root || !module || root->kind() != json::Value::Kind::String ||
            module->kind() != json::Value::Kind::String)
            return refused("load_shell takes a root and a module");
        const Shell shell{root->as_string(), module->as_string()};
        // A failure to load the requested shell becomes a "refused" answer carrying
        // load_the_shell's message.
        if (auto loaded = load_the_shell(command_socket, shell, served, at_once()); !loaded)
            return refused(loaded.error());
        return shell_answer(shell);
    }
    return refused("this desktop does not answer " + type->as_string() + " requests");
}

void converse(OwnedFd connection, const ServedShell& served, const std::string& command_socket) {
    // Five-second send and receive timeouts keep a client that goes silent from holding its thread
    // forever.
    timeval limit{5, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string line;
    char buffer[4096];
    // Reads until a newline arrives or at least 1 MiB (1 << 20 bytes) has collected, whichever
    // comes first.
    while (line.find('\n') == std::string::npos && line.size() < (1u << 20)) {
        const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive error other than an interrupt, a timeout among them, closes the connection
        // without an answer; end of file instead answers whatever arrived.
        if (n < 0) return;
        if (n == 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Only the text before the first newline is the request, and the rest is ignored; with no
    // newline, everything read is used. MSG_NOSIGNAL keeps a client that has already gone from
    // raising SIGPIPE.
    std::string answer = answer_to(line.substr(0, line.find('\n')), served, command_socket) + "\n";
    ::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
}

}  // namespace

std::string address(const std::optional<std::string>& runtime_folder, long pid) {
    std::error_code unknown;
    // Falls back to the system temporary folder when no runtime folder is given, ignoring any
    // error in finding it. A runtime folder of /run/user/1000 and pid 42 give
    // /run/user/1000/velmora-ipc.42.sock.
    const std::string base = runtime_folder ? *runtime_folder : std::filesystem::temp_directory_path(unknown).string();
    return joined(base, "velmora-ipc." + std::to_string(pid) + ".sock");
}

Control::~Control() {
    // The path is unlinked only while this Control holds a valid socket.
    if (socket_.valid()) ::unlink(path_.c_str());
}

Result<Control, std::string> take(const std::string& path) {
    sockaddr_un address{};
    if (!addressed(address, path)) return fail("could not take the control socket at " + shown(path) + ": " + SysError(ENAMETOOLONG).text());
    {
        OwnedFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A successful connect means a live server owns the path, so take refuses rather than
        // replacing it.
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fail("something is already answering at " + shown(path) +
                        ", and that name belongs to this process. Nothing here will take a socket away from whatever "
                        "is serving on it; find out what that is.");
        }
    }
    struct stat status;
    // A socket file that nobody answered on is unlinked so that bind can take its name; any other
    // kind of file is refused and left in place.
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            return fail(shown(path) + " is not a socket, and it is where a desktop's control socket goes. Nothing "
                                      "here will delete it; move it out of the way.");
        }
        ::unlink(path.c_str());
    }
    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // chmod to 0600 follows bind, and a failure of any step is reported with the current errno.
    if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0 || ::chmod(path.c_str(), 0600) != 0) {
        return fail("could not take the control socket at " + shown(path) + ": " + SysError::last().text());
    }
    return Control(std::move(socket), path);
}

Result<Unit, std::string> answering(const Control& control, ServedShell served, std::string command_socket) {
    // The accepting thread gets its own duplicate of the listening descriptor, held through a
    // shared_ptr so every copy of the lambda shares it, independent of the Control's descriptor.
    auto listener = std::make_shared<OwnedFd>(::fcntl(control.fd(), F_DUPFD_CLOEXEC, 0));
    if (!listener->valid()) return fail("cannot answer the control socket: " + SysError::last().text());
    auto accepting = Thread::spawn_detached("velmora-control", [listener, served, command_socket] {
        for (;;) {
            const int fd = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Interrupted and aborted accepts are retried; any other error ends the accepting
                // thread for good.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            auto connection = std::make_shared<OwnedFd>(fd);
            auto talking = Thread::spawn_detached("velmora-control-connection", [connection, served, command_socket] {
                // converse takes ownership of the connection and closes it when its one answer is
                // sent.
                converse(std::move(*connection), served, command_socket);
            });
            // If no connection thread can be spawned, the accepting thread stops accepting.
            if (!talking) return;
        }
    });
    if (!accepting) return fail("cannot answer the control socket: " + accepting.error().text());
    return Unit{};
}

}  // namespace velmora::launch
