#include "velmora/launch/line_socket.hpp"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "velmora/utf8.hpp"

namespace velmora::launch::line_socket {

Result<OwnedFd, IoError> stream_socket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(IoError::last());
    return OwnedFd(fd);
}

Result<Unit, IoError> connect(int socket, const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.size() >= sizeof address.sun_path || bytes.find('\0') != std::string::npos)
        return fail(IoError{ErrorKind::InvalidInput, "path must be shorter than SUN_LEN"});
    std::memcpy(address.sun_path, bytes.data(), bytes.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + 1);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) return fail(IoError::last());
    return Unit{};
}

Result<Unit, IoError> set_timeouts(int socket, Timeout timeout) {
    timeval limit{};
    if (timeout) {
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*timeout).count();
        if (micros <= 0) micros = 1;  // a zero timeval means no limit
        limit.tv_sec = static_cast<time_t>(micros / 1'000'000);
        limit.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    }
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        if (::setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit) != 0) return fail(IoError::last());
    }
    return Unit{};
}

Result<Unit, IoError> write_all(int socket, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::last());
        }
        if (n == 0) return fail(IoError{ErrorKind::WriteZero, "failed to write whole buffer"});
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return Unit{};
}

namespace {

// The socket's receive time-out: what one read may wait; none when it has none.
Timeout receive_timeout(int socket) {
    timeval limit{};
    socklen_t length = sizeof limit;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, &length) != 0) return std::nullopt;
    const auto waits = std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
    if (waits <= std::chrono::nanoseconds::zero()) return std::nullopt;
    return waits;
}

// Waits until the socket has something to read: no longer than one read may wait, and never
// past the deadline. Either running out fails as a read's time-out does (WouldBlock).
Result<Unit, IoError> readable(int socket, std::chrono::steady_clock::time_point deadline, Timeout per_read) {
    auto until = deadline;
    if (per_read)
        until = std::min(until, std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(*per_read));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(IoError::of(SysError(EAGAIN)));
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (polled > 0) return Unit{};
        if (polled < 0 && errno != EINTR) return fail(IoError::last());
    }
}

}  // namespace

Result<std::string, IoError> read_line(int socket, std::optional<std::size_t> limit, Deadline deadline) {
    std::string line;
    char buffer[buffer_size];
    const Timeout per_read = deadline ? receive_timeout(socket) : std::nullopt;
    for (;;) {
        // A peer that keeps sending must not stretch the exchange past its deadline; a silent
        // one is still given up after one read's time-out.
        if (deadline) {
            if (auto ready = readable(socket, *deadline, per_read); !ready) return fail(ready.error());
        }
        ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::last());
        }
        if (n == 0) break;
        std::string_view got(buffer, static_cast<std::size_t>(n));
        std::size_t end = got.find('\n');
        bool complete = end != std::string_view::npos;
        line.append(complete ? got.substr(0, end + 1) : got);
        if (limit && line.size() > *limit)
            return fail(IoError{ErrorKind::InvalidData, std::string(line_too_long)});
        if (complete) break;
    }
    if (!utf8::valid(line)) return fail(IoError{ErrorKind::InvalidData, "stream did not contain valid UTF-8"});
    return line;
}

Result<bool, IoError> peer_is_us(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return fail(IoError::last());
    return credentials.uid == ::geteuid();
}

std::string quoted(std::string_view line) { return utf8::cut(line, quoted_limit); }

std::string shown(const std::filesystem::path& path) { return utf8::sanitized(path.native()); }

}  // namespace velmora::launch::line_socket
