// The chrome socket and its threads: binding, accepting, one reader per connection and the
// start-up watchdog.
#include "velmora/compositor/chrome/chrome_connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* chrome_connection_target = "velmora_compositor::chrome_connection";

// The peer's user, when its credentials read.
std::optional<uid_t> peer_user(int socket) {
    // SO_PEERCRED reads the credentials of the process at the other end of a Unix socket. If they
    // cannot be read, the result is empty, and an empty result never equals a user id, so the
    // caller refuses that peer.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

}  // namespace

// Every failure carries the path and the error text. The descriptor returned is already listening,
// and nothing accepts on it until start_the_chrome_link hands it to the accepting thread.
Result<OwnedFd, ChromeSocketError> bind_chrome_socket(const std::filesystem::path& path) {
    const auto refused = [&path](int code) { return fail(ChromeSocketError{path.string(), SysError(code).text()}); };
    const std::string& native = path.native();
    ::unlink(native.c_str());
    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return refused(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The kernel reads sun_path as a C string, so an embedded zero would bind a shorter path than
    // the one asked for.
    if (native.find('\0') != std::string::npos) return refused(EINVAL);
    // The zero-filled address gives the closing zero only if the path is at least one byte shorter
    // than sun_path. On Linux sun_path is 108 bytes, so the longest accepted path is 107 bytes.
    if (native.size() >= sizeof address.sun_path) return refused(ENAMETOOLONG);
    native.copy(address.sun_path, native.size());
    // The socket file takes the socket's own mode when it is bound: only this user may connect,
    // whatever the umask.
    if (::fchmod(socket.get(), S_IRUSR | S_IWUSR) != 0) return refused(errno);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return refused(errno);
    // Linux reads a negative backlog as the largest queue the system allows.
    if (::listen(socket.get(), -1) != 0) return refused(errno);
    log::debug(chrome_connection_target, "chrome protocol socket up", {log::Field::text("path", native)});
    return socket;
}

// This starts three detached threads: the start-up watchdog, the acceptor and the outbound server.
// The watchdog and the acceptor share one PageCounts, and the acceptor and the outbound server
// share the hub. If any thread fails to spawn, check stops the program.
void start_the_chrome_link(std::shared_ptr<ChromeHub> hub, OutboundReceiver outbound, OwnedFd listening,
                           std::filesystem::path path, bool no_page_expected) {
    auto counts = std::make_shared<PageCounts>();
    const auto started = [](Result<Unit, SysError> spawned) { check(spawned.ok(), "failed to spawn thread"); };
    started(Thread::spawn_detached("<unnamed>", [path = std::move(path), no_page_expected, counts]() mutable {
        warn_if_no_page_agrees(std::move(path), no_page_expected, std::move(counts));
    }));
    started(Thread::spawn_detached("<unnamed>", [hub, counts, listening = std::move(listening)]() mutable {
        accept_chrome_connections(std::move(hub), std::move(counts), std::move(listening));
    }));
    started(Thread::spawn_detached("<unnamed>", [outbound = std::move(outbound), hub]() mutable {
        serve_outbound(std::move(outbound), std::move(hub));
    }));
}

// This loop never returns. Each accepted peer that passes the user check gets its own reader
// thread through serve_chrome.
void accept_chrome_connections(std::shared_ptr<ChromeHub> hub, std::shared_ptr<PageCounts> counts,
                               OwnedFd listening) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int accepted =
            ::accept4(listening.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (accepted < 0) {
            // Out of descriptors every accept fails until one is free: no need to spin meanwhile.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Any other accept error is retried at once.
            continue;
        }
        // The descriptor is owned before any check, so every continue below closes a refused
        // connection.
        OwnedFd socket(accepted);
        if (address.ss_family != AF_UNIX) continue;
        const auto user = peer_user(socket.get());
        // Only peers running as this process's effective user are kept.
        if (user != ::geteuid()) {
            log::warn(chrome_connection_target, "a chrome client of another user was refused",
                      {log::Field::plain("uid", user ? std::to_string(*user) : std::string("unreadable"))});
            continue;
        }
        // The writer gets its own descriptor for the same connection, so the reader and the writer
        // each own one and close it on their own.
        OwnedFd duplicate(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
        if (!duplicate.valid()) continue;
        auto writer = std::make_shared<ChromeWriter>(std::move(duplicate));
        log::debug(chrome_connection_target, "chrome client connected");
        // This counts connections, not agreements, so the watchdog can tell "nothing connected"
        // from "connected but never agreed".
        counts->connected.fetch_add(1);
        serve_chrome(hub, std::move(socket), std::move(writer), counts);
    }
}

// When read_chrome_messages returns, every hub entry holding this exact writer pointer is removed,
// so an ended page gets no more broadcasts. The return value only says whether the thread started.
bool serve_chrome(std::shared_ptr<ChromeHub> hub, OwnedFd socket, SharedWriter writer,
                  std::shared_ptr<PageCounts> counts) {
    auto spawned = Thread::spawn_detached(
        "<unnamed>", [hub = std::move(hub), socket = std::move(socket), writer = std::move(writer),
                      counts = std::move(counts)]() mutable {
            read_chrome_messages(hub, std::move(socket), writer, std::move(counts));
            hub->chromes.with([&writer](std::vector<Chrome>& list) {
                std::erase_if(list, [&writer](const Chrome& chrome) { return chrome.writer == writer; });
            });
            log::debug(chrome_connection_target, "chrome client disconnected");
        });
    return spawned.ok();
}

// This sleeps once, then logs only when a page was expected and no page has agreed. The duration
// is cut to whole seconds, so after = 1500ms reads as "1s".
void warn_if_no_page_agrees(std::filesystem::path path, bool no_page_expected, std::shared_ptr<PageCounts> counts,
                            std::chrono::nanoseconds after) {
    std::this_thread::sleep_for(after);
    if (no_page_expected) return;
    if (counts->agreed.load() != 0) return;
    const std::string where = path.string();
    const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(after).count());
    if (counts->connected.load() == 0) {
        log::error("velmora_compositor",
                   "nothing has connected to the control socket at " + where + " after " + seconds +
                       "s. The desktop is drawn by a page in the engine, and no page has reached this compositor: "
                       "either the engine never loaded the shell, or it was not told where this socket is. The "
                       "engine's own output says which; check that it was started with --velmora-control-socket=" +
                       where + ".");
    } else {
        log::error("velmora_compositor",
                   "something connected to the control socket at " + where + " but no page has agreed the protocol "
                   "after " + seconds +
                       "s. A page says `hello` naming a protocol version as soon as it starts; a version this "
                       "compositor refuses is logged above.");
    }
}

}  // namespace velmora::compositor
