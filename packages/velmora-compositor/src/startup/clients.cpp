/*
 * Accepts connections on the compositor's listening sockets and admits them to the Wayland
 * display. App clients are admitted with their peer credentials, their pidfd inode and the sandbox
 * chosen by their listener. Chrome clients must run as the compositor's effective user.
 * ListeningSource watches a listening fd in the event loop and drains pending connections whenever
 * it becomes readable. When it runs out of descriptors or memory, it stops watching for pause and
 * then watches again.
 */
#include "velmora/compositor/startup/clients.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "velmora/log.hpp"
#include "velmora/owned_fd.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::clients";

// Before the pid file system, pidfds were anonymous inodes that all share one number.
constexpr long pidfs_magic = 0x50494446;

// Gives nullopt when the socket offers no peer pidfd, or when that pidfd does not live on the pid
// file system, where its inode would not tell processes apart.
std::optional<uint64_t> pidfd_inode(int connection) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || pidfd < 0) return std::nullopt;
    OwnedFd owned(pidfd);
    struct statfs filesystem {};
    struct stat status {};
    if (::fstatfs(owned.get(), &filesystem) != 0 || filesystem.f_type != pidfs_magic) return std::nullopt;
    if (::fstat(owned.get(), &status) != 0) return std::nullopt;
    return static_cast<uint64_t>(status.st_ino);
}

// Running out of resources is passed up so the listener can back off. Any other refusal is logged
// and treated as success, so one bad client does not stop the accept loop.
Admitted admit(wayland::Display& display, int connection, wayland::ClientState state) {
    auto admitted = display.admit(connection, std::move(state));
    if (admitted) return Unit{};
    if (out_of_resources(admitted.error())) return fail(admitted.error());
    log::warn(target, "a client would not join the display; dropping it",
              {log::Field::plain("err", admitted.error().text())});
    return Unit{};
}

}  // namespace

// sandbox is left empty here for the caller to set.
Result<wayland::Owner, SysError> client_owner(int connection) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return fail(SysError::last());
    return wayland::Owner{.pid = credentials.pid,
                          .uid = credentials.uid,
                          .gid = credentials.gid,
                          .pidfd_inode = pidfd_inode(connection),
                          .sandbox = std::nullopt};
}

Admitted accept_app_client(wayland::Display& display, int connection, std::optional<wayland::Sandbox> sandbox) {
    auto owner = client_owner(connection);
    // The connection is closed and success returned, so accepting carries on with the next client.
    if (!owner) {
        log::warn(target, "a client's credentials would not read; refusing it",
                  {log::Field::plain("err", owner.error().text())});
        ::close(connection);
        return Unit{};
    }
    // Never the peer's word: the listener it came through decides.
    owner->sandbox = std::move(sandbox);
    log::debug(target, "app client connected", {log::Field::plain("pid", owner->pid)});
    return admit(display, connection, wayland::ClientState{.owner = std::move(owner).value(), .chrome = false});
}

Admitted accept_chrome_client(wayland::Display& display, int connection) {
    // The chrome's clients see every privileged global and are composited over the apps:
    // only our own user's processes may be one.
    auto owner = client_owner(connection);
    // The uid is compared with the compositor's effective uid; unreadable credentials are refused
    // the same way.
    if (!owner || owner->uid != ::geteuid()) {
        log::warn(target, "a process of another user came to the chrome's socket; refusing it",
                  {owner ? log::Field::plain("uid", owner->uid) : log::Field::plain("err", owner.error().text())});
        ::close(connection);
        return Unit{};
    }
    return admit(display, connection, wayland::ClientState{.owner = std::nullopt, .chrome = true});
}

Result<Unit, SysError> accept_pending(int listening, const Admit& admit) {
    for (;;) {
        // SOCK_CLOEXEC keeps accepted sockets out of spawned programs. Draining until EAGAIN
        // requires the listening socket to be nonblocking.
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            // An admit failure, which after admit is only a resource shortage, stops draining and
            // is returned.
            if (auto admitted = admit(connection); !admitted) return admitted;
            continue;
        }
        const SysError error = SysError::last();
        switch (error.code()) {
            case EAGAIN: return Unit{};
            // The peer gave up while it waited, or the call was cut short: on to the next.
            case EINTR:
            case ECONNABORTED:
            case EPROTO: continue;
            default: return fail(error);
        }
    }
}

// These errors mean the process or system is short of descriptors, buffers or memory, not that one
// client failed.
bool out_of_resources(const SysError& error) {
    switch (error.code()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return true;
        default: return false;
    }
}

ListeningSource::ListeningSource(EventLoop& loop, int listening, std::string label, Admit admit)
    : loop_(loop), listening_(listening), label_(std::move(label)), admit_(std::move(admit)) {}

ListeningSource::~ListeningSource() = default;

Result<std::unique_ptr<ListeningSource>, InsertError> ListeningSource::insert(EventLoop& loop, int listening,
                                                                              std::string label, Admit admit) {
    std::unique_ptr<ListeningSource> source(new ListeningSource(loop, listening, std::move(label), std::move(admit)));
    // If the fd cannot join the loop, the new source is destroyed and the loop's error is
    // returned.
    if (auto watched = source->watch(); !watched) return fail(std::move(watched).error());
    return source;
}

Result<Unit, InsertError> ListeningSource::watch() {
    // The callback captures this; the registration is kept in the member watching_, tying its
    // lifetime to this source.
    auto inserted = loop_.insert_fd(listening_, [this](Readiness) { return readable(); });
    if (!inserted) return fail(std::move(inserted).error());
    watching_.emplace(std::move(inserted).value());
    return Unit{};
}

Handled ListeningSource::readable() {
    auto accepted = accept_pending(listening_, admit_);
    if (accepted) return Unit{};
    const SysError error = accepted.error();
    // Any other accept error fails the handler with the error's text.
    if (!out_of_resources(error)) return fail(error.text());
    // The socket stays readable while the connection waits, so watching it now would spin.
    log::warn(target, "out of resources to accept a client; leaving the socket alone for a moment",
              {log::Field::text("socket", label_), log::Field::plain("err", error.text())});
    watching_.reset();
    // On each failed re-watch the timer fires again after pause; once the socket is watched again,
    // the timer drops itself.
    resting_.emplace(std::move(loop_.insert_timer(std::chrono::steady_clock::now() + pause, [this](Instant) {
        if (auto watched = watch(); !watched) {
            log::error(target, "the socket would not join the event loop again; trying later",
                       {log::Field::text("socket", label_), log::Field::plain("err", watched.error().message())});
            return TimeoutAction::after(pause);
        }
        return TimeoutAction::drop();
    })).value());
    return Unit{};
}

}  // namespace velmora::compositor
