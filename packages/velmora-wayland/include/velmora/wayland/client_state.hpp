#pragma once
// The compositor's record of every client it admits, and the rule that decides who sees
// the privileged globals.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::wayland {

// The sandbox a client was admitted with, from a committed security context.
struct Sandbox {
    std::optional<std::string> engine;
    std::optional<std::string> app_id;
    std::optional<std::string> instance_id;

    bool operator==(const Sandbox&) const = default;
};

// The process on the other end of a connection, from its peer credentials.
struct Owner {
    int32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::optional<uint64_t> pidfd_inode;
    // Always the sandbox of the listener the client came through, never the peer's word.
    std::optional<Sandbox> sandbox;

    bool operator==(const Owner&) const = default;
};

// Created once per client at admission and never changed afterwards.
struct ClientState {
    // Absent for clients of the chrome's socket.
    std::optional<Owner> owner;
    // True exactly for clients of the chrome's socket.
    bool chrome = false;
};

// Whether a client may see the data-control globals, the security-context manager and
// the screen-copy managers: a client without a record may not; the chrome and clients
// admitted without a sandbox may.
bool sees_privileged_globals(const ClientState* state);

}  // namespace velmora::wayland
