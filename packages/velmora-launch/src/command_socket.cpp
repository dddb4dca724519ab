/*
 * Sends one command to the engine over its Unix command socket and turns every way that can go
 * wrong into a `CommandError` whose message a person can read. `answered` does the whole exchange:
 * check the input, connect, confirm the peer, write one line, read one line, then parse and
 * classify it. `expecting` and `carry_out` sit on top of it and check the reply's kind or its
 * exact value. The named public functions each build one command and hand back the payload of the
 * one reply kind they accept.
 */
#include "velmora/launch/command_socket.hpp"

#include "velmora/text.hpp"

namespace velmora::launch::command_socket {

namespace {

using line_socket::IoError;

// Gives a pointer into the reply when it holds alternative `R`, and null otherwise.
template <class R>
const R* as(const command::Reply& reply) {
    return std::get_if<R>(&reply);
}

// The reply of the expected kind, or the error for any other.
template <class R>
Result<R, CommandError> expecting(const std::filesystem::path& socket, const command::Command& command,
                                  Timeout timeout) {
    auto reply = answered(socket, command, timeout);
    if (!reply) return fail(std::move(reply).error());
    if (const R* r = as<R>(*reply)) return *r;
    return fail(unexpected(socket, *reply));
}

}  // namespace

// Each kind's text is built from `path`, `text` or `system_kind`, whichever that kind fills in.
std::string CommandError::message() const {
    switch (kind) {
        case Kind::NotAnswering:
            return "the engine of this desktop is not answering at " + path +
                   ". That is a desktop whose engine has died \u2014 the supervisor is about to replace it, and "
                   "this command arrived in the second between the two \u2014 or one whose engine has not "
                   "finished starting.";
        case Kind::NoAnswer:
            return "the engine took the command and did not answer. It is running and it is not serving its "
                   "command socket at " +
                   path + ", so whether it carried the command out is not something this can say.";
        case Kind::NotAReply:
            return "the engine at " + path + " answered something that is not a reply: " + text +
                   ". An engine from a release that predates this command answers like this.";
        case Kind::Refused: return "the engine refused: " + text;
        case Kind::NoShellWindow:
            return "the engine refused: " + std::string(no_shell_window) +
                   ". An engine that is starting has none until its first page commits.";
        case Kind::Unreachable:
            return "could not reach the engine at " + path + ": " + std::string(kind_name(system_kind));
    }
    return {};
}

// Quotes the reply's debug text, so that an answer that parsed but was of the wrong kind still
// shows what came back.
CommandError unexpected(const std::filesystem::path& socket, const command::Reply& reply) {
    return CommandError::not_a_reply(line_socket::shown(socket), line_socket::quoted(command::debug_text(reply)));
}

// Used only for failures after the socket exists. A reset, a broken pipe or a timeout means the
// engine took the connection but did not answer, so these become `NoAnswer`; any other system
// error keeps its kind under `Unreachable`.
CommandError unreachable_engine(const std::filesystem::path& socket, ErrorKind kind) {
    switch (kind) {
        case ErrorKind::ConnectionReset:
        case ErrorKind::BrokenPipe:
        case ErrorKind::WouldBlock:
        case ErrorKind::TimedOut: return CommandError::no_answer(line_socket::shown(socket));
        default: return CommandError::unreachable(line_socket::shown(socket), kind);
    }
}

Result<command::Reply, CommandError> answered(const std::filesystem::path& socket, const command::Command& command,
                                              Timeout timeout) {
    const std::string path = line_socket::shown(socket);
    // A zero or negative timeout is refused before any socket is made, and is reported as invalid
    // input.
    if (timeout <= Timeout::zero()) return fail(CommandError::unreachable(path, ErrorKind::InvalidInput));
    std::optional<std::string> line = command::line(command);
    // A command that `command::line` could not turn into text is reported as invalid data, without
    // connecting.
    if (!line) return fail(CommandError::unreachable(path, ErrorKind::InvalidData));

    auto made = line_socket::stream_socket();
    if (!made) return fail(CommandError::unreachable(path, made.error().kind));
    const int fd = made->get();
    // Set before connecting, so that an engine whose accept queue is full cannot hold the
    // connect for ever.
    if (auto set = line_socket::set_timeouts(fd, timeout); !set) return fail(unreachable_engine(socket, set.error().kind));
    // Connect failures are sorted apart from later ones. A missing socket file, a refused
    // connection or a timeout means no engine is listening yet, so the result is `NotAnswering`
    // rather than `NoAnswer`.
    if (auto connected = line_socket::connect(fd, socket); !connected) {
        switch (connected.error().kind) {
            case ErrorKind::NotFound:
            case ErrorKind::ConnectionRefused:
            case ErrorKind::WouldBlock:
            case ErrorKind::TimedOut: return fail(CommandError::not_answering(path));
            default: return fail(CommandError::unreachable(path, connected.error().kind));
        }
    }
    // The peer check can fail in itself, which goes through `unreachable_engine`. It can also
    // succeed and answer no, and then nothing is sent and the result is permission denied.
    auto ours = line_socket::peer_is_us(fd);
    if (!ours) return fail(unreachable_engine(socket, ours.error().kind));
    if (!*ours) return fail(CommandError::unreachable(path, ErrorKind::PermissionDenied));

    if (auto sent = line_socket::write_all(fd, *line); !sent) return fail(unreachable_engine(socket, sent.error().kind));
    // The reply is read with a size cap of `reply_limit` and a deadline derived from the same
    // timeout.
    auto read = line_socket::read_line(fd, reply_limit, line_socket::relay_deadline(timeout));
    if (!read) return fail(unreachable_engine(socket, read.error().kind));

    // Surrounding whitespace and the newline are dropped. A line that is blank after trimming
    // counts as no answer, not as a malformed reply.
    std::string_view trimmed = text::trimmed(*read);
    if (trimmed.empty()) return fail(CommandError::no_answer(path));
    auto reply = command::reply(trimmed);
    if (!reply) return fail(CommandError::not_a_reply(path, line_socket::quoted(trimmed)));
    // A refusal is always an error here. When its reason equals `no_shell_window` exactly, it gets
    // its own kind, so the message can explain that the engine is still starting; any other reason
    // is passed on verbatim.
    if (const auto* refused = as<command::Reply::Refused>(*reply)) {
        if (refused->why == no_shell_window) return fail(CommandError::no_shell());
        return fail(CommandError::refused(refused->why));
    }
    return std::move(reply).value();
}

// For commands whose only useful reply is a fixed acknowledgement, the reply must compare equal to
// `expected`. Anything else is shown as not a reply.
Result<Unit, CommandError> carry_out(const std::filesystem::path& socket, const command::Command& command,
                                     const command::Reply& expected, Timeout timeout) {
    auto reply = answered(socket, command, timeout);
    if (!reply) return fail(std::move(reply).error());
    if (*reply != expected) return fail(unexpected(socket, *reply));
    return Unit{};
}

Result<site_permissions::SiteSettings, CommandError> site_permissions(const std::filesystem::path& socket,
                                                                      Timeout timeout) {
    // Each typed wrapper below follows one pattern: build the command, accept only the matching
    // reply alternative through `expecting`, and move out its payload.
    auto r = expecting<command::Reply::SitePermissions>(socket, command::SitePermissions{}, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->settings);
}

Result<std::string, CommandError> load_unpacked(const std::filesystem::path& socket,
                                                const std::filesystem::path& directory, Timeout timeout) {
    command::LoadUnpacked c;
    c.directory = directory;
    auto r = expecting<command::Reply::LoadedUnpacked>(socket, c, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->id);
}

Result<std::vector<std::string>, CommandError> config_extensions(const std::filesystem::path& socket,
                                                                 Timeout timeout) {
    auto r = expecting<command::Reply::ConfigExtensions>(socket, command::ConfigExtensions{}, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->ids);
}

Result<media_devices::MediaDevices, CommandError> media_devices(const std::filesystem::path& socket, Timeout timeout) {
    auto r = expecting<command::Reply::MediaDevices>(socket, command::MediaDevices{}, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->devices);
}

Result<std::vector<extensions::InstalledExtension>, CommandError> extensions(const std::filesystem::path& socket,
                                                                             Timeout timeout) {
    auto r = expecting<command::Reply::Extensions>(socket, command::Extensions{}, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->extensions);
}

Result<std::vector<history::HistoryItem>, CommandError> history(const std::filesystem::path& socket,
                                                                const history::HistoryQuery& query, Timeout timeout) {
    // The query is converted into the wire command by `History::of`.
    auto r = expecting<command::Reply::History>(socket, command::History::of(query), timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->items);
}

Result<std::vector<double>, CommandError> visits(const std::filesystem::path& socket, const std::string& url,
                                                 Timeout timeout) {
    command::Visits c;
    c.url = url;
    auto r = expecting<command::Reply::Visits>(socket, c, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->times);
}

Result<std::vector<site_data::SiteData>, CommandError> site_data(const std::filesystem::path& socket,
                                                                 Timeout timeout) {
    auto r = expecting<command::Reply::SiteData>(socket, command::SiteData{}, timeout);
    if (!r) return fail(std::move(r).error());
    return std::move(r->sites);
}

Result<bool, CommandError> disable_while_typing(const std::filesystem::path& socket, std::optional<bool> to,
                                                Timeout timeout) {
    command::DisableWhileTyping c;
    // `to` is passed as is, so an empty optional goes out empty. The result is always the
    // `enabled` value that the reply carries.
    c.enabled = to;
    auto r = expecting<command::Reply::DisableWhileTyping>(socket, c, timeout);
    if (!r) return fail(std::move(r).error());
    return r->enabled;
}

Result<Unit, CommandError> clear_browsing_data(const std::filesystem::path& socket,
                                               const history::BrowsingData& data, Timeout timeout) {
    // Clearing returns no data. Success is only the `Cleared` acknowledgement, checked by equality
    // in `carry_out`.
    return carry_out(socket, command::ClearBrowsingData::of(data), command::Reply::Cleared{}, timeout);
}

}  // namespace velmora::launch::command_socket
