#include "velmora/launch/shell_command.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "velmora/json.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/text.hpp"

namespace velmora::launch {
namespace {

CommandError not_answering(const std::string& path) {
    return {CommandError::Kind::NotAnswering,
            "the engine of this desktop is not answering at " + shown(path) +
                ". That is a desktop whose engine has died \u2014 the supervisor is about to replace it, and this "
                "command arrived in the second between the two \u2014 or one whose engine has not finished starting."};
}

CommandError no_answer(const std::string& path) {
    return {CommandError::Kind::NoAnswer,
            "the engine took the command and did not answer. It is running and it is not serving its command socket "
            "at " + shown(path) + ", so whether it carried the command out is not something this can say."};
}

CommandError unreachable(const std::string& path, SysError error) {
    return {CommandError::Kind::Unreachable,
            "could not reach the engine at " + shown(path) + ": " + std::string(error.kind_name())};
}

CommandError exchange_failed(const std::string& path, SysError error) {
    const int code = error.code();
    if (code == ECONNRESET || code == EPIPE || code == EAGAIN || code == ETIMEDOUT) return no_answer(path);
    return unreachable(path, error);
}

}  // namespace

std::string load_shell_line(const Shell& shell) {
    json::Object command{{"type", "load_shell"}, {"version", 1}, {"root", shown(shell.root)},
                         {"module", shown(shell.module)}};
    return json::to_string(json::Value(std::move(command))) + "\n";
}

Result<Unit, CommandError> load_shell(const std::string& path, const Shell& shell, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail(unreachable(path, SysError(ENAMETOOLONG)));
    std::memcpy(address.sun_path, path.data(), path.size());
    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return fail(unreachable(path, SysError::last()));
    timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000) * 1000};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return fail(not_answering(path));
        return fail(unreachable(path, SysError::last()));
    }
    const std::string line = load_shell_line(shell);
    std::string_view out = line;
    while (!out.empty()) {
        const ssize_t n = ::send(socket.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(exchange_failed(path, SysError::last()));
        out.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    char buffer[4096];
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(exchange_failed(path, SysError::last()));
        if (n == 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    reply = std::string(text::trimmed(reply.substr(0, reply.find('\n'))));
    auto parsed = json::parse(reply);
    if (parsed && parsed->kind() == json::Value::Kind::Object) {
        const json::Value* type = parsed->find("type");
        if (type && type->kind() == json::Value::Kind::String) {
            if (type->as_string() == "loaded") return Unit{};
            const json::Value* why = parsed->find("why");
            if (type->as_string() == "refused" && why && why->kind() == json::Value::Kind::String) {
                const std::string& reason = why->as_string();
                if (reason == "this engine has no shell window to load a shell into") {
                    return fail(CommandError{CommandError::Kind::NoShellWindow,
                                             "the engine refused: " + reason +
                                                 ". An engine that is starting has none until its first page commits."});
                }
                return fail(CommandError{CommandError::Kind::Refused, "the engine refused: " + reason});
            }
        }
    }
    if (reply.empty()) return fail(no_answer(path));
    return fail(CommandError{CommandError::Kind::NotAReply,
                             "the engine at " + shown(path) + " answered something that is not a reply: " + reply +
                                 ". An engine from a release that predates this command answers like this."});
}

}  // namespace velmora::launch
