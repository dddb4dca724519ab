#pragma once
// One line each way over a Unix stream socket: what the control socket, its client, the
// engine's command socket client and the relays to the compositor share.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch::line_socket {

// A failure of one step: its kind for messages that name the kind, its text for messages
// that show the system's description ("Resource temporarily unavailable (os error 11)",
// "stream did not contain valid UTF-8").
struct IoError {
    ErrorKind kind;
    std::string text;

    static IoError of(const SysError& e) { return {e.kind(), e.text()}; }
    static IoError last() { return of(SysError::last()); }
    bool operator==(const IoError&) const = default;
};

// None waits without limit.
using Timeout = std::optional<std::chrono::nanoseconds>;

// When a whole exchange must be over, whatever each read waits; none sets no such bound.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The deadline `timeout` from now; none for none.
inline Deadline deadline_after(Timeout timeout) {
    if (!timeout) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout);
}

// A relayed exchange may take this many of its per-read time-outs in all: a reply that comes
// slowly in pieces still arrives, a peer that trickles a byte per read does not hold the
// relay for ever.
inline constexpr int relay_reads = 4;

// The deadline of a relayed exchange whose every read waits `per_read`; none for none.
inline Deadline relay_deadline(Timeout per_read) {
    if (!per_read) return std::nullopt;
    return deadline_after(*per_read * relay_reads);
}

inline constexpr std::size_t buffer_size = 8192;

// The text of the InvalidData failure of a line longer than its reader takes.
inline constexpr std::string_view line_too_long = "the line is longer than the reader takes";

// The most of a peer's line that a message or a refusal quotes.
inline constexpr std::size_t quoted_limit = 200;

// The line as a message quotes it: whole characters up to `quoted_limit` bytes, marked when cut.
std::string quoted(std::string_view line);

// A stream socket (close-on-exec) not yet connected, for a caller that sets its time-outs
// first.
Result<OwnedFd, IoError> stream_socket();

// Connects `socket` to the path; a path that no Unix socket address can hold (108 bytes or
// more, or a NUL byte) fails as InvalidInput.
Result<Unit, IoError> connect(int socket, const std::filesystem::path& path);

// The receive time-out, then the send time-out; none sets both to no limit.
Result<Unit, IoError> set_timeouts(int socket, Timeout timeout);

// The whole text, continuing after partial writes and retrying interrupted ones, without
// SIGPIPE; a write that takes no byte fails as WriteZero ("failed to write whole buffer").
Result<Unit, IoError> write_all(int socket, std::string_view text);

// Up to and including the first line feed, or up to the end of the stream, through a buffer
// of 8 KiB. It must be UTF-8 (InvalidData otherwise); a line longer than `limit` bytes fails as
// InvalidData too. Each read waits no longer than the socket's receive time-out, and past the
// deadline it fails as a read's time-out does (WouldBlock), however steadily the peer sends.
Result<std::string, IoError> read_line(int socket, std::optional<std::size_t> limit = std::nullopt,
                                       Deadline deadline = std::nullopt);

// Whether the peer runs as the same user as this process.
Result<bool, IoError> peer_is_us(int socket);

// The path as messages show it: its bytes with every ill-formed sequence as U+FFFD.
std::string shown(const std::filesystem::path& path);

}  // namespace velmora::launch::line_socket
