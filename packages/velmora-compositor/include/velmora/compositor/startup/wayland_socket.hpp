#pragma once
// The compositor's listening Wayland sockets in XDG_RUNTIME_DIR. A name is taken by holding
// "<name>.lock" with flock: a live compositor keeps its names, and a socket that a crashed one
// left behind is replaced, so the next compositor can bind the same name again.
#include <optional>
#include <string>
#include <string_view>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

struct BindError {
    enum class Kind { RuntimeDirNotSet, PermissionDenied, AlreadyInUse, Io };

    Kind kind;
    std::optional<SysError> io;  // for Io

    // "Environment variable XDG_RUNTIME_DIR is not set or invalid", "Could not write to
    // XDG_RUNTIME_DIR", "Requested socket name is already in use", "I/O error: <error>"
    std::string message() const;
    bool operator==(const BindError&) const = default;
};

class WaylandSocket {
public:
    // The socket under exactly this name, which must be a plain file name.
    static Result<WaylandSocket, BindError> bind(std::string_view name);
    // The first free name of wayland-1 to wayland-32.
    static Result<WaylandSocket, BindError> bind_first_free();

    WaylandSocket(WaylandSocket&&) noexcept = default;
    WaylandSocket& operator=(WaylandSocket&&) noexcept = delete;
    WaylandSocket(const WaylandSocket&) = delete;
    // Removes the socket and its lock file.
    ~WaylandSocket();

    const std::string& name() const { return name_; }
    // Non-blocking and close-on-exec.
    int fd() const { return socket_.get(); }

private:
    WaylandSocket(std::string name, std::string path, OwnedFd lock, OwnedFd socket)
        : name_(std::move(name)), path_(std::move(path)), lock_(std::move(lock)), socket_(std::move(socket)) {}

    std::string name_;
    std::string path_;  // empty once moved from
    OwnedFd lock_;
    OwnedFd socket_;
};

}  // namespace velmora::compositor
