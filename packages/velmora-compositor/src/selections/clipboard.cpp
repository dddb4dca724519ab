#include "velmora/compositor/selections/clipboard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::compositor::clipboard {

namespace {

constexpr std::size_t read_chunk = 4096;

TransferError system_error(int code) { return TransferError{SysError(code).text()}; }

}  // namespace

Result<std::pair<OwnedFd, OwnedFd>, SysError> pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(SysError::last());
    return std::pair(OwnedFd(ends[0]), OwnedFd(ends[1]));
}

Result<OwnedFd, SysError> without_blocking(OwnedFd fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return fail(SysError::last());
    return fd;
}

Result<Unit, TransferError> ready(int fd, short events, Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return fail(TransferError{no_answer});
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    pollfd waited{.fd = fd, .events = events, .revents = 0};
    const int polled = ::poll(&waited, 1, static_cast<int>(milliseconds));
    if (polled > 0) return Unit{};
    if (polled == 0) return fail(TransferError{no_answer});
    if (errno == EINTR) return Unit{};
    return fail(system_error(errno));
}

Result<std::string, TransferError> read_to_the_end(int fd, std::size_t limit, Deadline deadline) {
    std::string data;
    char chunk[read_chunk];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) return data;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return fail(system_error(errno));
            if (auto waited = ready(fd, POLLIN, deadline); !waited) return fail(std::move(waited).error());
            continue;
        }
        data.append(chunk, static_cast<std::size_t>(got));
        if (data.size() > limit)
            return fail(TransferError{"the copy is longer than the " + std::to_string(limit) + " bytes worth keeping"});
    }
}

Result<Unit, TransferError> write_everything(int fd, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(system_error(errno));
        if (auto waited = ready(fd, POLLOUT, deadline); !waited) return fail(std::move(waited).error());
    }
    return Unit{};
}

}  // namespace velmora::compositor::clipboard
