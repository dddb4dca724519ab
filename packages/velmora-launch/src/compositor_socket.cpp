/*
 * Sends one system request to the compositor over its Unix socket and classifies the outcome as a
 * typed reply or a `CompositorError`. `called` does the exchange: connect, set timeouts, write the
 * request as a chrome-message line, read one line, and accept it only if it decodes as a system
 * reply with the matching id. `not_done` turns a reply of the wrong kind into an error.
 * `screenshot` and `send_shell` map the reply alternatives each of them accepts onto their own
 * results.
 */
#include "velmora/launch/compositor_socket.hpp"

#include "velmora/protocol/launcher_link.hpp"
#include "velmora/text.hpp"

namespace velmora::launch::compositor_socket {

namespace {

// Each connection carries a single request, so one fixed id is enough to match the reply to it.
constexpr std::uint32_t request_id = 1;

// The longest reply line taken: a saved file's path or a failure's message, far below this.
constexpr std::size_t largest_reply = std::size_t{1} << 20;

// The socket path is always rendered through `line_socket::shown` for messages.
CompositorError error(CompositorError::Kind kind, const std::filesystem::path& socket, std::string text = {}) {
    return {kind, line_socket::shown(socket), std::move(text)};
}

// Failures after the connection is made. A reset, a broken pipe or a timeout means the request may
// have reached the compositor but got no answer, so they become `NoAnswer`. Anything else keeps
// its system kind under `Unreachable`.
CompositorError after_connecting(const std::filesystem::path& socket, ErrorKind kind) {
    switch (kind) {
        case ErrorKind::ConnectionReset:
        case ErrorKind::BrokenPipe:
        case ErrorKind::WouldBlock:
        case ErrorKind::TimedOut: return error(CompositorError::Kind::NoAnswer, socket);
        default: {
            CompositorError e = error(CompositorError::Kind::Unreachable, socket);
            e.system_kind = kind;
            return e;
        }
    }
}

}  // namespace

std::string CompositorError::message() const {
    switch (kind) {
        case Kind::NotRunning:
            return "the compositor of this desktop is not answering at " + path +
                   ". Either it has died and the supervisor is about to replace it, or it has not finished starting.";
        case Kind::NoAnswer:
            return "the compositor took the request and did not answer at " + path +
                   ", so whether it carried it out is not something this can say.";
        case Kind::NotAReply: return "the compositor at " + path + " answered something that is not a reply: " + text + ".";
        case Kind::NotDone: return "the compositor did not do it: " + text;
        case Kind::Unreachable:
            return "could not reach the compositor at " + path + ": " + std::string(kind_name(system_kind));
    }
    return {};
}

Result<Called, CompositorError> called(const std::filesystem::path& socket, const protocol::SystemRequest& request,
                                       line_socket::Timeout timeout) {
    auto made = line_socket::stream_socket();
    // Failing to create the socket is classified with the same mapping as later failures.
    if (!made) return fail(after_connecting(socket, made.error().kind));
    const int fd = made->get();
    if (auto connected = line_socket::connect(fd, socket); !connected) {
        ErrorKind kind = connected.error().kind;
        // A missing socket file or a refused connection means no compositor is listening, so the
        // result is `NotRunning`. Any other connect error is kept as `Unreachable` with its system
        // kind.
        if (kind == ErrorKind::NotFound || kind == ErrorKind::ConnectionRefused)
            return fail(error(CompositorError::Kind::NotRunning, socket));
        CompositorError e = error(CompositorError::Kind::Unreachable, socket);
        e.system_kind = kind;
        return fail(std::move(e));
    }
    // Timeouts are applied only once the connect has succeeded, and they cover the write and the
    // read that follow.
    if (auto set = line_socket::set_timeouts(fd, timeout); !set) return fail(after_connecting(socket, set.error().kind));
    protocol::ChromeMessage message{protocol::ChromeMessage::SystemRequest{request_id, request}};
    if (auto sent = line_socket::write_all(fd, protocol::chrome_message_line(message)); !sent)
        return fail(after_connecting(socket, sent.error().kind));
    auto read = line_socket::read_line(fd, largest_reply, line_socket::relay_deadline(timeout));
    if (!read) return fail(after_connecting(socket, read.error().kind));

    // The trimmed line is kept as an owned copy, because it is returned alongside the reply so
    // that `not_done` can quote it later.
    std::string line(text::trimmed(*read));
    if (line.empty()) return fail(error(CompositorError::Kind::NoAnswer, socket));
    auto decoded = protocol::decode_host_message(line);
    if (decoded) {
        // A reply is accepted only if it decodes as a `SystemReply` and carries `request_id`. A
        // line that does not decode, another message kind or another id all fall through to
        // `NotAReply`, which quotes the line.
        if (auto* reply = std::get_if<protocol::HostMessage::SystemReply>(&*decoded); reply && reply->id == request_id)
            return Called{std::move(line), std::move(reply->reply)};
    }
    return fail(error(CompositorError::Kind::NotAReply, socket, line_socket::quoted(line)));
}

CompositorError not_done(const std::filesystem::path& socket, const protocol::SystemReply& reply,
                         const std::string& line) {
    // A `Failed` reply becomes `NotDone` with the compositor's own message and an empty path.
    // Every other unexpected alternative is shown as not a reply.
    if (const auto* failed = std::get_if<protocol::SystemReply::Failed>(&reply))
        return {CompositorError::Kind::NotDone, {}, failed->error.message};
    return error(CompositorError::Kind::NotAReply, socket, line_socket::quoted(line));
}

Result<ScreenshotOutcome, CompositorError> screenshot(const std::filesystem::path& socket,
                                                      const std::optional<std::filesystem::path>& file,
                                                      line_socket::Timeout timeout) {
    protocol::SystemRequest::Screenshot request;
    // With no file given, the request goes out without one. The reply then tells whether the shot
    // was saved to a path or copied.
    if (file) request.file = line_socket::shown(*file);
    auto answer = called(socket, protocol::SystemRequest{request}, timeout);
    if (!answer) return fail(std::move(answer).error());
    const protocol::SystemReply& reply = answer->reply;
    if (const auto* saved = std::get_if<protocol::SystemReply::Saved>(&reply)) return ScreenshotOutcome{Saved{saved->path}};
    if (std::holds_alternative<protocol::SystemReply::Copied>(reply)) return ScreenshotOutcome{Copied{}};
    // A failure of kind `Canceled` is returned as an ordinary outcome, not as an error, since the
    // request itself was carried out.
    if (const auto* failed = std::get_if<protocol::SystemReply::Failed>(&reply);
        failed && failed->error.kind == protocol::SystemErrorKind::Canceled)
        return ScreenshotOutcome{Canceled{}};
    return fail(not_done(socket, reply, answer->line));
}

Result<Unit, CompositorError> send_shell(const std::filesystem::path& socket, const std::vector<std::string>& command,
                                         line_socket::Timeout timeout) {
    protocol::SystemRequest::SendShell request;
    request.command = command;
    auto answer = called(socket, protocol::SystemRequest{request}, timeout);
    if (!answer) return fail(std::move(answer).error());
    // Only `Sent` counts as success. Anything else goes through `not_done`.
    if (std::holds_alternative<protocol::SystemReply::Sent>(answer->reply)) return Unit{};
    return fail(not_done(socket, answer->reply, answer->line));
}

}  // namespace velmora::launch::compositor_socket
