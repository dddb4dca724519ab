#pragma once
// The relays of screenshot and send_shell to the compositor: one system request (id 1) on a
// chrome connection of their own, with no greeting, and the one reply line back.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/launch/line_socket.hpp"
#include "velmora/protocol/system_reply.hpp"
#include "velmora/protocol/system_request.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch::compositor_socket {

struct CompositorError {
    enum class Kind { NotRunning, NoAnswer, NotAReply, NotDone, Unreachable };
    Kind kind;
    std::string path;  // the chrome socket's path as text; empty for NotDone
    std::string text;  // NotAReply: the trimmed line; NotDone: the compositor's message
    ErrorKind system_kind = ErrorKind::Uncategorized;  // Unreachable only

    std::string message() const;
    bool operator==(const CompositorError&) const = default;
};

struct Saved {
    std::string path;  // as the compositor's reply names it
    bool operator==(const Saved&) const = default;
};
struct Copied {
    bool operator==(const Copied&) const = default;
};
struct Canceled {
    bool operator==(const Canceled&) const = default;
};
using ScreenshotOutcome = std::variant<Saved, Copied, Canceled>;

// The answer line and the reply it carries.
struct Called {
    std::string line;
    protocol::SystemReply reply;
};

Result<Called, CompositorError> called(const std::filesystem::path& socket, const protocol::SystemRequest& request,
                                       line_socket::Timeout timeout);

// NotDone with the message of a failed reply; NotAReply quoting the line for any other.
CompositorError not_done(const std::filesystem::path& socket, const protocol::SystemReply& reply,
                         const std::string& line);

// 10 s with a file; without one the user may take as long as they like.
Result<ScreenshotOutcome, CompositorError> screenshot(const std::filesystem::path& socket,
                                                      const std::optional<std::filesystem::path>& file,
                                                      line_socket::Timeout timeout);

// 2 s.
Result<Unit, CompositorError> send_shell(const std::filesystem::path& socket, const std::vector<std::string>& command,
                                         line_socket::Timeout timeout);

}  // namespace velmora::launch::compositor_socket
