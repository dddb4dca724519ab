#pragma once
// The client of the engine's command socket: one command line out and one reply line back on a
// fresh connection, with a time-out on every wait and a deadline for the whole exchange
// (line_socket::relay_reads of them). Nothing is kept between calls.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/launch/command.hpp"
#include "velmora/launch/line_socket.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch::command_socket {

// The one refusal that an engine still starting gives to load_shell.
inline constexpr std::string_view no_shell_window = "this engine has no shell window to load a shell into";

struct CommandError {
    enum class Kind { NotAnswering, NoAnswer, NotAReply, Refused, NoShellWindow, Unreachable };
    Kind kind;
    std::string path;  // the socket path as text; empty for Refused and NoShellWindow
    // NotAReply: the trimmed line or the debug text of a reply; Refused: the engine's reason.
    std::string text;
    ErrorKind system_kind = ErrorKind::Uncategorized;  // Unreachable only

    static CommandError not_answering(std::string path) { return {Kind::NotAnswering, std::move(path), {}}; }
    static CommandError no_answer(std::string path) { return {Kind::NoAnswer, std::move(path), {}}; }
    static CommandError not_a_reply(std::string path, std::string text) {
        return {Kind::NotAReply, std::move(path), std::move(text)};
    }
    static CommandError refused(std::string why) { return {Kind::Refused, {}, std::move(why)}; }
    static CommandError no_shell() { return {Kind::NoShellWindow, {}, {}}; }
    static CommandError unreachable(std::string path, ErrorKind kind) {
        return {Kind::Unreachable, std::move(path), {}, kind};
    }

    std::string message() const;
    bool operator==(const CommandError&) const = default;
};

using Timeout = std::chrono::nanoseconds;

// What the control socket's relays give: 5 s, and 60 s for the commands that walk the whole
// profile (clear_browsing_data, site_data, clear_site_data).
inline constexpr Timeout relay_timeout = std::chrono::seconds(5);
inline constexpr Timeout long_relay_timeout = std::chrono::seconds(60);

// The longest reply line taken; a longer one ends as Unreachable with InvalidData.
inline constexpr std::size_t reply_limit = std::size_t{64} << 20;

// One exchange. A refused reply comes back as Refused or NoShellWindow, never as a Reply.
// A zero time-out, or a root, module or directory that is not UTF-8, is refused before
// connecting (Unreachable with InvalidInput, or with InvalidData). An engine running as
// another user is Unreachable with PermissionDenied.
Result<command::Reply, CommandError> answered(const std::filesystem::path& socket, const command::Command& command,
                                              Timeout timeout);

// An exchange that succeeds only on exactly the expected reply.
Result<Unit, CommandError> carry_out(const std::filesystem::path& socket, const command::Command& command,
                                     const command::Reply& expected, Timeout timeout);

// NotAReply quoting the reply's debug text.
CommandError unexpected(const std::filesystem::path& socket, const command::Reply& reply);

// A failure once the connection stands: NoAnswer for a reset, a broken pipe or a time-out;
// Unreachable with the kind for the rest.
CommandError unreachable_engine(const std::filesystem::path& socket, ErrorKind kind);

Result<site_permissions::SiteSettings, CommandError> site_permissions(const std::filesystem::path& socket,
                                                                      Timeout timeout);
Result<std::string, CommandError> load_unpacked(const std::filesystem::path& socket,
                                                const std::filesystem::path& directory, Timeout timeout);
Result<std::vector<std::string>, CommandError> config_extensions(const std::filesystem::path& socket,
                                                                 Timeout timeout);
Result<media_devices::MediaDevices, CommandError> media_devices(const std::filesystem::path& socket, Timeout timeout);
Result<std::vector<extensions::InstalledExtension>, CommandError> extensions(const std::filesystem::path& socket,
                                                                             Timeout timeout);
Result<std::vector<history::HistoryItem>, CommandError> history(const std::filesystem::path& socket,
                                                                const history::HistoryQuery& query, Timeout timeout);
Result<std::vector<double>, CommandError> visits(const std::filesystem::path& socket, const std::string& url,
                                                 Timeout timeout);
Result<std::vector<site_data::SiteData>, CommandError> site_data(const std::filesystem::path& socket,
                                                                 Timeout timeout);
// Sets the setting, or with none only asks; the setting after the command.
Result<bool, CommandError> disable_while_typing(const std::filesystem::path& socket, std::optional<bool> to,
                                                Timeout timeout);
Result<Unit, CommandError> clear_browsing_data(const std::filesystem::path& socket,
                                               const history::BrowsingData& data, Timeout timeout);

}  // namespace velmora::launch::command_socket
