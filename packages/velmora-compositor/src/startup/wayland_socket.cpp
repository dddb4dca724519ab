/*
 * Binds the listening Unix socket for Wayland clients under XDG_RUNTIME_DIR, guarded by a sibling
 * ".lock" file held with flock. The lock is taken before any stale socket file is removed, so only
 * the lock holder clears and rebinds the name. bind_first_free tries numbered names in turn, and
 * the destructor removes both files again.
 */
#include "velmora/compositor/startup/wayland_socket.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmora::compositor {

std::string BindError::message() const {
    switch (kind) {
        case Kind::RuntimeDirNotSet: return "Environment variable XDG_RUNTIME_DIR is not set or invalid";
        case Kind::PermissionDenied: return "Could not write to XDG_RUNTIME_DIR";
        case Kind::AlreadyInUse: return "Requested socket name is already in use";
        // An Io error with no recorded code still prints, falling back to the text for EIO.
        case Kind::Io: return "I/O error: " + (io ? io->text() : SysError(EIO).text());
    }
    invariant_broken("a bind error is one of four kinds");
}

namespace {

// Automatic names run from wayland-1 to wayland-32, both ends included.
constexpr int first_automatic = 1;
constexpr int last_automatic = 32;

Failure<BindError> io_error(int code) { return fail(BindError{BindError::Kind::Io, SysError(code)}); }

// Rejects names that would be empty, point at the directory or its parent, reach into another
// directory, or be cut short by a NUL.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<WaylandSocket, BindError> WaylandSocket::bind(std::string_view name) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is accepted; a relative or unset value gives RuntimeDirNotSet.
    if (runtime_dir == nullptr || runtime_dir[0] != '/') return fail(BindError{BindError::Kind::RuntimeDirNotSet});
    // A name from outside (the last compositor's record) must not lead out of the directory.
    if (!plain_name(name)) return io_error(EINVAL);

    std::string path = std::string(runtime_dir) + "/" + std::string(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length must be strictly smaller than sun_path, so the zeroed structure keeps a
    // terminating NUL after the copied path.
    if (path.size() >= sizeof address.sun_path) return io_error(ENAMETOOLONG);
    path.copy(address.sun_path, path.size());

    const std::string lock_path = path + ".lock";
    // O_NOFOLLOW makes the open fail rather than follow a symlink at the lock path; every open
    // failure is reported as PermissionDenied.
    OwnedFd lock(::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0660));
    if (!lock.valid()) return fail(BindError{BindError::Kind::PermissionDenied});
    // A non-blocking exclusive lock: EWOULDBLOCK means another process holds it, so the name
    // counts as in use.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(BindError{BindError::Kind::AlreadyInUse});
        return io_error(errno);
    }

    // Holding the lock, whatever is left at the name is a dead compositor's.
    struct stat left {};
    // lstat checks the name itself, not a link target, so whatever sits there is unlinked; a
    // missing name is not an error.
    if (::lstat(path.c_str(), &left) == 0 && ::unlink(path.c_str()) != 0) return io_error(errno);

    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return io_error(errno);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return io_error(errno);
    if (::listen(socket.get(), 128) != 0) {
        // errno is saved before unlink, which could overwrite it.
        const int code = errno;
        ::unlink(path.c_str());
        return io_error(code);
    }
    // The lock descriptor moves into the object, so the lock lasts as long as the socket does.
    return WaylandSocket(std::string(name), std::move(path), std::move(lock), std::move(socket));
}

Result<WaylandSocket, BindError> WaylandSocket::bind_first_free() {
    for (int number = first_automatic; number <= last_automatic; ++number) {
        auto bound = bind("wayland-" + std::to_string(number));
        // Only AlreadyInUse moves on to the next number; success or any other error is returned at
        // once.
        if (bound || bound.error().kind != BindError::Kind::AlreadyInUse) return bound;
    }
    return fail(BindError{BindError::Kind::AlreadyInUse});
}

WaylandSocket::~WaylandSocket() {
    // An object with no path or no valid socket removes nothing.
    if (path_.empty() || !socket_.valid()) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + ".lock").c_str());
}

}  // namespace velmora::compositor
