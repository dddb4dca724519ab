/*
 * Serves a desktop's control socket and asks one as a client. take refuses a path where something
 * already answers or where a non-socket sits, removes a leftover socket, and has bind_private
 * create the listener. answering runs a detached accept thread on a copy of the listener and gives
 * each connection its own detached thread, while Places bounds how many run at once. Each exchange
 * sets timeouts, checks that the peer runs as this user, reads one line and writes one answer. ask
 * mirrors this from the client side, sending one line, half-closing and reading one line, and maps
 * each failure to an AskError kind.
 */
#include "velmora/launch/control_socket.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "velmora/json/io.hpp"
#include "velmora/text.hpp"
#include "velmora/thread.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch::control_socket {

namespace {

using line_socket::IoError;

// One line on standard error, in one write so that threads do not interleave.
void complain(std::string_view what, std::string_view error) {
    std::string line = "velmora: ";
    line += what;
    line += ": ";
    line += error;
    line += '\n';
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

TakeError failed(const std::filesystem::path& path, ErrorKind kind) {
    return {TakeError::Kind::Failed, line_socket::shown(path), kind};
}

// Binds and listens at `path` with mode 0600 from the first moment: the socket is made in a
// fresh 0700 folder beside the path and renamed into place.
Result<OwnedFd, ErrorKind> bind_private(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    // mkdtemp replaces the XXXXXX in place and makes the folder with mode 0700, so no other user
    // can reach the socket before its chmod.
    std::string folder = (dir / ".velmora-XXXXXX").native();
    if (::mkdtemp(folder.data()) == nullptr) return fail(SysError::last().kind());
    const std::string staged = folder + "/s";
    auto cleanup = [&] {
        ::unlink(staged.c_str());
        ::rmdir(folder.c_str());
    };

    auto made = line_socket::stream_socket();
    if (!made) {
        cleanup();
        return fail(made.error().kind);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL. On Linux it holds 108 bytes, so the
    // staged path may have at most 107.
    if (staged.size() >= sizeof address.sun_path) {
        cleanup();
        return fail(ErrorKind::InvalidInput);
    }
    std::copy(staged.begin(), staged.end(), address.sun_path);
    // The length counts the terminating NUL.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + staged.size() + 1);
    const int fd = made->get();
    // The error kind is read before cleanup, whose unlink and rmdir could overwrite errno.
    auto step_failed = [&]() -> Result<OwnedFd, ErrorKind> {
        ErrorKind kind = SysError::last().kind();
        cleanup();
        return fail(kind);
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return step_failed();
    if (::listen(fd, INT_MAX) != 0) return step_failed();  // the kernel caps it at its largest
    if (::chmod(staged.c_str(), 0600) != 0) return step_failed();
    // RENAME_NOREPLACE fails if anything appeared at `path` since take cleared it, so nothing
    // there is replaced. On success the folder is left empty and is removed.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) return step_failed();
    ::rmdir(folder.c_str());
    return std::move(made).value();
}

Result<Unit, IoError> exchange(int fd, line_socket::Timeout timeout, const control::AnsweringContext& context,
                               const Handler& handler) {
    // The peer is checked before any of its bytes are read.
    if (auto set = line_socket::set_timeouts(fd, timeout); !set) return fail(set.error());
    auto ours = line_socket::peer_is_us(fd);
    if (!ours) return fail(ours.error());
    if (!*ours) return fail(IoError{ErrorKind::PermissionDenied, "the peer runs as another user than this desktop"});
    auto line = line_socket::read_line(fd, largest_request, line_socket::deadline_after(timeout));
    // The refusal is written, and the result of writing it becomes the exchange's result.
    if (!line && line.error().text == line_socket::line_too_long) {
        // Refused without reading the rest, and without quoting what was not read whole.
        return line_socket::write_all(fd, control::to_line(control::responses::Refused{
                                              "the request is longer than the " + std::to_string(largest_request) +
                                              " bytes a request may have"}));
    }
    if (!line) return fail(line.error());
    return line_socket::write_all(fd, handler(context, *line));
}

// The connections being served; the accept thread waits for a free place before it takes the
// next one, so a flood of clients costs at most `most_exchanges` threads.
class Places {
public:
    // Blocks until fewer than most_exchanges places are taken.
    void take() {
        std::unique_lock hold(lock_);
        freed_.wait(hold, [&] { return taken_ < most_exchanges; });
        ++taken_;
    }
    void give_back() {
        {
            std::lock_guard hold(lock_);
            // The count drops under the lock, and the waiter is woken after the lock is released.
            --taken_;
        }
        freed_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::size_t taken_ = 0;
};

// An accept that failed for want of descriptors or memory would fail again at once: the
// thread waits this long before it tries again.
constexpr auto out_of_resources_pause = std::chrono::milliseconds(100);
// Accept failures are reported at most once per interval.
constexpr auto complaint_interval = std::chrono::seconds(1);

// These errno values mean too many descriptors or no memory.
bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// The complaint goes out before the connection closes, so a client that saw the end can look
// for it.
void serve_connection(OwnedFd connection, const std::shared_ptr<const control::AnsweringContext>& context,
                      const std::shared_ptr<const Handler>& handler) {
    // The connection is owned here and closes when this function returns, after any complaint.
    auto done = exchange(connection.get(), exchange_timeout, *context, *handler);
    if (!done) complain("a command went unanswered", done.error().text);
}

}  // namespace

// runtime_dir is used only if it is UTF-8. Otherwise a non-empty TMPDIR is used, and else /tmp.
// For example, pid 4242 with neither gives /tmp/velmora-ipc.4242.sock.
std::filesystem::path address(const std::optional<std::string>& runtime_dir, std::uint32_t pid) {
    std::filesystem::path dir;
    if (runtime_dir && utf8::valid(*runtime_dir)) {
        dir = *runtime_dir;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    return dir / ("velmora-ipc." + std::to_string(pid) + ".sock");
}

std::string TakeError::message() const {
    switch (kind) {
        case Kind::AlreadyAnswered:
            return "something is already answering at " + path +
                   ", and that name belongs to this process. Nothing here will take a socket away from whatever "
                   "is serving on it; find out what that is.";
        case Kind::NotASocket:
            return path + " is not a socket, and it is where a desktop's control socket goes. Nothing here will "
                          "delete it; move it out of the way.";
        case Kind::Failed: return "could not take the control socket at " + path + ": " + std::string(kind_name(system_kind));
    }
    return {};
}

Control::~Control() {
    // The socket path is removed only while a valid listener is held.
    if (listener_.valid()) ::unlink(path_.c_str());
}

// A probe connection decides: if it connects, something answers there. NotFound means the path is
// free. Any other failure leads to lstat, which does not follow links, so a symlink counts as not
// a socket. Only a socket is unlinked.
Result<Control, TakeError> take(const std::filesystem::path& path) {
    bool clear = false;
    {
        auto probe = line_socket::stream_socket();
        if (!probe) return fail(failed(path, probe.error().kind));
        auto connected = line_socket::connect(probe->get(), path);
        if (connected) return fail(TakeError{TakeError::Kind::AlreadyAnswered, line_socket::shown(path)});
        clear = connected.error().kind == ErrorKind::NotFound;
    }
    if (!clear) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(failed(path, SysError::last().kind()));
        if (!S_ISSOCK(st.st_mode)) return fail(TakeError{TakeError::Kind::NotASocket, line_socket::shown(path)});
        if (::unlink(path.c_str()) != 0) return fail(failed(path, SysError::last().kind()));
    }
    auto listener = bind_private(path);
    if (!listener) return fail(failed(path, listener.error()));
    return Control(path, std::move(listener).value());
}

Result<Unit, std::string> answering(int listener, control::AnsweringContext context, Handler handler) {
    // The copy is close-on-exec and numbered 3 or above, so it never takes a standard stream. The
    // accept thread owns it, and the caller's descriptor stays the caller's.
    int copy = ::fcntl(listener, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return fail("cannot answer the control socket: " + SysError::last().text());
    auto shared = std::make_shared<const control::AnsweringContext>(std::move(context));
    auto shared_handler = std::make_shared<const Handler>(std::move(handler));
    auto started = Thread::spawn_detached("", [socket = std::make_shared<OwnedFd>(copy), shared, shared_handler] {
        auto places = std::make_shared<Places>();
        std::optional<std::chrono::steady_clock::time_point> complained;
        for (;;) {
            // A place is taken before accept, so at most most_exchanges connections are being
            // served at once.
            places->take();
            int fd = ::accept4(socket->get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                // A failed accept returns its place. EINTR is retried without a complaint.
                places->give_back();
                if (error == EINTR) continue;
                const auto now = std::chrono::steady_clock::now();
                if (!complained || now - *complained >= complaint_interval) {
                    complain("a command did not arrive", SysError(error).text());
                    complained = now;
                }
                // Errors from lack of resources pause before retrying, and others retry at once.
                if (out_of_resources(error)) std::this_thread::sleep_for(out_of_resources_pause);
                continue;
            }
            auto connection = std::make_shared<OwnedFd>(fd);
            // The connection sits in a shared_ptr so the lambda can be copied. The thread returns
            // the place once serving is done.
            auto thread = Thread::spawn_detached("", [connection, shared, shared_handler, places] {
                serve_connection(std::move(*connection), shared, shared_handler);
                places->give_back();
            });
            // When no thread could be started, its place is returned here instead.
            if (!thread) {
                places->give_back();
                complain("a command went unanswered", thread.error().text());
            }
        }
    });
    if (!started) return fail("cannot answer the control socket: " + started.error().text());
    return Unit{};
}

// Runs one exchange on a connection the caller already accepted, with the caller's timeout and the
// same peer check.
Result<Unit, IoError> answer_one(OwnedFd connection, line_socket::Timeout timeout,
                                 const control::AnsweringContext& context, const Handler& handler) {
    return exchange(connection.get(), timeout, context, handler);
}

std::string AskError::message() const {
    switch (kind) {
        case Kind::NotRunning:
            return "no desktop is running here \u2014 nothing is answering at " + path +
                   ". A desktop that was killed outright leaves its socket behind and leaves VELMORA_SOCK pointing "
                   "at it, so this is also what the terminals that outlived one see.";
        case Kind::NoAnswer:
            return "the desktop answering at " + path +
                   " took the command and did not answer. It is running and it is not serving its control socket.";
        case Kind::NotAResponse: return "the desktop at " + path + " answered something that is not a response: " + text;
        case Kind::Unreachable:
            return "could not reach the desktop at " + path + ": " + std::string(kind_name(system_kind));
        case Kind::NotText:
            return text + " is not UTF-8 text, and a desktop is asked in JSON, which carries nothing else";
    }
    return {};
}

// Reset, broken pipe, would-block and timeout mean a connection was made but no answer came, so
// they map to NoAnswer. Every other kind is Unreachable with that kind kept.
AskError unreachable_desktop(const std::filesystem::path& socket, ErrorKind kind) {
    switch (kind) {
        case ErrorKind::ConnectionReset:
        case ErrorKind::BrokenPipe:
        case ErrorKind::WouldBlock:
        case ErrorKind::TimedOut: return {AskError::Kind::NoAnswer, line_socket::shown(socket)};
        default: return {AskError::Kind::Unreachable, line_socket::shown(socket), {}, kind};
    }
}

// A screenshot without a file has no timeout, since the user chooses the area. With a file it gets
// 15 seconds, against the desktop's own 10, and every other request gets 5 seconds.
line_socket::Timeout timeout_for(const control::Request& request) {
    if (const auto* shot = std::get_if<control::requests::Screenshot>(&request)) {
        if (!shot->file) return std::nullopt;
        return std::chrono::seconds(15);
    }
    return std::chrono::seconds(5);
}

Result<control::Response, AskError> ask(const std::filesystem::path& socket, const control::Request& request,
                                        line_socket::Timeout timeout) {
    const std::string path = line_socket::shown(socket);
    // Paths JSON cannot carry are refused before any connection is made.
    if (auto not_text = control::path_not_text(request)) return fail(AskError{AskError::Kind::NotText, path, *not_text});
    const std::string text = json::to_string(request) + '\n';

    // The deadline is fixed here, so the time limit for reading the answer includes the time spent
    // connecting and writing.
    const line_socket::Deadline deadline = line_socket::deadline_after(timeout);
    auto made = line_socket::stream_socket();
    if (!made) return fail(AskError{AskError::Kind::Unreachable, path, {}, made.error().kind});
    const int fd = made->get();
    if (auto connected = line_socket::connect(fd, socket); !connected) {
        ErrorKind kind = connected.error().kind;
        // A missing path, or a socket nobody listens on, means no desktop is running.
        if (kind == ErrorKind::NotFound || kind == ErrorKind::ConnectionRefused)
            return fail(AskError{AskError::Kind::NotRunning, path});
        return fail(AskError{AskError::Kind::Unreachable, path, {}, kind});
    }
    if (auto set = line_socket::set_timeouts(fd, timeout); !set) return fail(unreachable_desktop(socket, set.error().kind));
    auto ours = line_socket::peer_is_us(fd);
    if (!ours) return fail(unreachable_desktop(socket, ours.error().kind));
    if (!*ours) return fail(AskError{AskError::Kind::Unreachable, path, {}, ErrorKind::PermissionDenied});
    if (auto sent = line_socket::write_all(fd, text); !sent) return fail(unreachable_desktop(socket, sent.error().kind));
    // Half-closing tells the desktop the request is complete while the answer can still be read.
    if (::shutdown(fd, SHUT_WR) != 0) return fail(unreachable_desktop(socket, SysError::last().kind()));
    auto line = line_socket::read_line(fd, largest_answer, deadline);
    if (!line) {
        if (line.error().text == line_socket::line_too_long)
            return fail(AskError{AskError::Kind::NotAResponse, path,
                                 "an answer longer than the " + std::to_string(largest_answer) + " bytes it may have"});
        return fail(unreachable_desktop(socket, line.error().kind));
    }

    std::string_view trimmed = velmora::text::trimmed(*line);
    // An empty or whitespace-only answer counts as no answer.
    if (trimmed.empty()) return fail(AskError{AskError::Kind::NoAnswer, path});
    auto response = control::parse_response(trimmed);
    if (!response) return fail(AskError{AskError::Kind::NotAResponse, path, line_socket::quoted(trimmed)});
    return std::move(response).value();
}

}  // namespace velmora::launch::control_socket
