/*
 * Connects to the print daemon over a Unix socket or TCP, sends an HTTP request in pieces and
 * reads the answer until the daemon closes the connection, all on non-blocking sockets bounded by
 * Limits. round_trip tries endpoints in order through to_socket or to_host, and both hand their
 * socket to connected. sent and received then share that one descriptor, and every wait goes
 * through ready, which polls against a steady-clock deadline. Connection failures are gathered as
 * text per endpoint; later failures become CupsError kinds Unreachable, TimedOut or TooLarge.
 */
#include "cups_wire.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmora/owned_fd.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/text.hpp"

namespace velmora::host::cups {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(std::chrono::milliseconds time) {
    return velmora::text::shortest_decimal(static_cast<double>(time.count()) / 1000.0) + " s";
}

// Waits until the socket is ready for `events` or the deadline passes; false on time-out.
Result<bool, SysError> ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is recomputed each round, so retries after EINTR or an empty wake-up never
        // stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd wanted{fd, events, 0};
        // One millisecond is added because the cast above truncates, so poll does not return just
        // short of the deadline; the cap at 2^30 keeps the value within int.
        const int got = ::poll(&wanted, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(SysError::last());
        }
        // A zero return loops back, and the next time-left check reports the time-out.
        if (got > 0) return true;
    }
}

// A non-blocking connect finished within the time, or the reason it did not.
Result<OwnedFd, std::string> connected(OwnedFd socket, const sockaddr* address, socklen_t length,
                                       std::chrono::milliseconds time) {
    // On a non-blocking socket connect usually reports EINPROGRESS, or EAGAIN on a Unix socket,
    // and finishes later.
    if (::connect(socket.get(), address, length) == 0) return socket;
    if (errno != EINPROGRESS && errno != EAGAIN) return fail(SysError::last().text());
    // Writability marks the end of the attempt, success or not; SO_ERROR then tells which.
    auto done = ready(socket.get(), POLLOUT, Clock::now() + time);
    if (!done) return fail(done.error().text());
    if (!*done) return fail("no connection within " + seconds(time));
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(SysError::last().text());
    if (error != 0) return fail(SysError(error).text());
    return socket;
}

Result<OwnedFd, std::string> to_socket(const std::string& path, std::chrono::milliseconds time) {
    // An embedded zero would end the path early inside sun_path, so it is refused.
    if (path.find('\0') != std::string::npos) return fail(std::string("paths must not contain interior null bytes"));
    sockaddr_un address{};
    // The length must leave room for a terminating zero in sun_path, which the value-initialized
    // address supplies.
    if (path.size() >= sizeof address.sun_path) return fail(std::string("path must be shorter than SUN_LEN"));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return fail(SysError::last().text());
    return connected(std::move(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address, time);
}

Result<OwnedFd, std::string> to_host(const std::string& where, std::chrono::milliseconds time) {
    // Splitting at the last colon keeps IPv6 colons in the host: "[::1]:631" gives host "[::1]"
    // and port "631", and the brackets are then stripped.
    const std::size_t colon = where.rfind(':');
    std::string host = where.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // c_str would cut a host at an embedded zero, so such a host is refused before lookup.
    if (host.find('\0') != std::string::npos) return fail(std::string("could not resolve to any addresses"));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        return fail(std::string("failed to lookup address information: ") + ::gai_strerror(error));
    }
    // made always holds the latest failure, so a list where every address fails reports the last
    // reason.
    std::string reason = "could not resolve to any addresses";
    Result<OwnedFd, std::string> made = fail(reason);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        OwnedFd socket(
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol));
        if (!socket.valid()) {
            made = fail(SysError::last().text());
            continue;
        }
        made = connected(std::move(socket), address->ai_addr, address->ai_addrlen, time);
        if (made) break;
    }
    ::freeaddrinfo(found);
    return made;
}

// Writes every byte, resuming after partial sends; MSG_NOSIGNAL makes a closed peer show up as an
// error instead of SIGPIPE.
Result<Unit, CupsError> sent(int fd, std::string_view bytes, const Limits& limits) {
    while (!bytes.empty()) {
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        // Only EAGAIN, or a send that took nothing, falls through to waiting for room.
        if (put < 0 && errno != EAGAIN)
            return fail(CupsError{CupsError::Kind::Unreachable, SysError::last().text(), 0});
        // A daemon that stops taking the request holds us no longer than the limit each time.
        auto room = ready(fd, POLLOUT, Clock::now() + limits.time);
        if (!room) return fail(CupsError{CupsError::Kind::Unreachable, room.error().text(), 0});
        if (!*room) {
            return fail(
                CupsError{CupsError::Kind::TimedOut, "it took none of the request for " + seconds(limits.time), 0});
        }
    }
    return Unit{};
}

Result<std::string, CupsError> received(int fd, const Limits& limits) {
    // One deadline covers the whole answer, unlike sent, which grants the limit afresh for each
    // wait.
    const auto deadline = Clock::now() + limits.time;
    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // The daemon closing the connection marks the end of the answer; no HTTP framing is read
        // here.
        if (got == 0) return answer;
        if (got > 0) {
            // The size is checked before appending, so the answer never grows past limits.answer
            // bytes.
            if (answer.size() + static_cast<std::size_t>(got) > limits.answer) {
                return fail(CupsError{CupsError::Kind::TooLarge, std::to_string(limits.answer) + " bytes", 0});
            }
            answer.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(CupsError{CupsError::Kind::Unreachable, SysError::last().text(), 0});
        auto more = ready(fd, POLLIN, deadline);
        if (!more) return fail(CupsError{CupsError::Kind::Unreachable, more.error().text(), 0});
        if (!*more) {
            return fail(CupsError{CupsError::Kind::TimedOut, "no complete answer within " + seconds(limits.time), 0});
        }
    }
}

}  // namespace

Result<std::string, CupsError> round_trip(const std::vector<Endpoint>& endpoints,
                                          std::span<const std::string_view> request, const Limits& limits) {
    std::string tried;
    std::optional<OwnedFd> connection;
    // Endpoints are tried in order, each with the full limits.time to connect, and the first
    // success ends the search.
    for (const Endpoint& endpoint : endpoints) {
        auto made = endpoint.kind == Endpoint::Kind::Socket ? to_socket(endpoint.where, limits.time)
                                                            : to_host(endpoint.where, limits.time);
        if (made) {
            connection = std::move(made).value();
            break;
        }
        if (!tried.empty()) tried += "; ";
        // Each failure is recorded as "endpoint: reason" and joined with "; ", so the Unreachable
        // error lists every attempt; with no endpoints its text is empty.
        tried += endpoint.debug() + ": " + made.error();
    }
    if (!connection) return fail(CupsError{CupsError::Kind::Unreachable, tried, 0});
    // Pieces go out in order on one connection, and the first failed piece ends the round trip
    // before any answer is read.
    for (const std::string_view piece : request) {
        if (auto put = sent(connection->get(), piece, limits); !put) return fail(std::move(put).error());
    }
    return received(connection->get(), limits);
}

}  // namespace velmora::host::cups
