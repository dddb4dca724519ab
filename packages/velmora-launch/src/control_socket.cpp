#include "velmora/launch/control_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmora/owned_fd.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::control_socket {

namespace {

AskError talking_failed(const std::string& path, ErrorKind kind) {
    switch (kind) {
    case ErrorKind::ConnectionReset:
    case ErrorKind::BrokenPipe:
    case ErrorKind::WouldBlock:
    case ErrorKind::TimedOut:
        return AskError{AskError::NoAnswer{path}};
    default:
        return AskError{AskError::Unreachable{path, kind}};
    }
}

Result<OwnedFd, ErrorKind> connected(const std::string& path) {
    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return fail(SysError::last().kind());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail(ErrorKind::InvalidInput);
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (path.empty() ? 0 : path.size() + 1));
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINTR) return fail(SysError::last().kind());
    }
    return socket;
}

Result<Unit, ErrorKind> timed(int socket, std::optional<std::chrono::milliseconds> timeout) {
    timeval limit{};
    if (timeout) {
        limit.tv_sec = static_cast<time_t>(timeout->count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
    }
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        if (::setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit) != 0) return fail(SysError::last().kind());
    }
    return Unit{};
}

Result<Unit, ErrorKind> sent(int socket, std::string_view line) {
    while (!line.empty()) {
        const ssize_t put = ::send(socket, line.data(), line.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(SysError::last().kind());
        if (put == 0) return fail(ErrorKind::WriteZero);
        line.remove_prefix(static_cast<std::size_t>(put));
    }
    return Unit{};
}

// Up to and including the first newline, or to the end of the stream.
Result<std::string, ErrorKind> line_read(int socket) {
    std::string line;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(SysError::last().kind());
        if (got == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const std::size_t newline = chunk.find('\n');
        line += chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1);
        if (newline != std::string_view::npos) break;
    }
    if (!utf8::valid(line)) return fail(ErrorKind::InvalidData);
    return line;
}

}  // namespace

std::string AskError::message() const {
    struct Text {
        std::string operator()(const NotRunning& e) const {
            return "no desktop is running here \u2014 nothing is answering at " + e.path +
                   ". A desktop that was killed outright leaves its socket behind and leaves VELMORA_SOCK pointing at "
                   "it, so this is also what the terminals that outlived one see.";
        }
        std::string operator()(const NoAnswer& e) const {
            return "the desktop answering at " + e.path +
                   " took the command and did not answer. It is running and it is not serving its control socket.";
        }
        std::string operator()(const NotAResponse& e) const {
            return "the desktop at " + e.path + " answered something that is not a response: " + e.line;
        }
        std::string operator()(const Unreachable& e) const {
            return "could not reach the desktop at " + e.path + ": " + std::string(kind_name(e.kind));
        }
        std::string operator()(const Unwritable& e) const { return e.why; }
    };
    return std::visit(Text{}, kind);
}

Result<Response, AskError> ask(const std::string& path, const Request& request,
                               std::optional<std::chrono::milliseconds> timeout) {
    const std::string shown = utf8::sanitized(path);
    auto line = request_line(request);
    if (!line) return fail(AskError{AskError::Unwritable{line.error()}});
    auto socket = connected(path);
    if (!socket) {
        const ErrorKind kind = socket.error();
        if (kind == ErrorKind::NotFound || kind == ErrorKind::ConnectionRefused) {
            return fail(AskError{AskError::NotRunning{shown}});
        }
        return fail(AskError{AskError::Unreachable{shown, kind}});
    }
    const int fd = socket->get();
    if (auto set = timed(fd, timeout); !set) return fail(talking_failed(shown, set.error()));
    if (auto put = sent(fd, *line + "\n"); !put) return fail(talking_failed(shown, put.error()));
    if (::shutdown(fd, SHUT_WR) != 0) return fail(talking_failed(shown, SysError::last().kind()));
    auto answer = line_read(fd);
    if (!answer) return fail(talking_failed(shown, answer.error()));
    const std::string_view trimmed = text::trimmed(*answer);
    if (trimmed.empty()) return fail(AskError{AskError::NoAnswer{shown}});
    auto response = parse_response(trimmed);
    if (!response) return fail(AskError{AskError::NotAResponse{shown, std::string(trimmed)}});
    return std::move(response).value();
}

}  // namespace velmora::launch::control_socket
