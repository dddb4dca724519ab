#pragma once
// The control socket: where it lives, taking its path, the accept thread with one thread per
// connection, the one exchange of a connection, and the client that asks one request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/launch/control.hpp"
#include "velmora/launch/line_socket.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::control_socket {

// Every single read and write of a connection waits at most this long, and its request line
// must have arrived whole by then.
inline constexpr auto exchange_timeout = std::chrono::seconds(5);

// The longest request line the desktop reads; a longer one is refused.
inline constexpr std::size_t largest_request = std::size_t{4} << 20;

// Connections served at once, each on a thread of its own; further ones wait in the listen
// queue until one of these ends.
inline constexpr std::size_t most_exchanges = 64;

// The longest answer line `ask` reads: more than the app host can pass on to its page.
inline constexpr std::size_t largest_answer = std::size_t{16} << 20;

// <runtime directory>/velmora-ipc.<pid>.sock; without a runtime directory (unset or not UTF-8)
// the system's temporary directory (TMPDIR, else /tmp). An empty one is the working directory.
std::filesystem::path address(const std::optional<std::string>& runtime_dir, std::uint32_t pid);

struct TakeError {
    enum class Kind { AlreadyAnswered, NotASocket, Failed };
    Kind kind;
    std::string path;  // as text
    ErrorKind system_kind = ErrorKind::Uncategorized;  // Failed only

    std::string message() const;
    bool operator==(const TakeError&) const = default;
};

// The taken socket. Dropping it removes the file and closes the listener.
class Control {
public:
    Control(std::filesystem::path path, OwnedFd listener) : path_(std::move(path)), listener_(std::move(listener)) {}
    Control(Control&&) = default;
    Control& operator=(Control&&) = delete;
    ~Control();

    const std::filesystem::path& path() const { return path_; }
    int listener() const { return listener_.get(); }

private:
    std::filesystem::path path_;
    OwnedFd listener_;
};

// Takes the path: refuses to disturb anything but a socket nobody answers on, which it
// replaces. The socket appears at the path already 0600, bound in a private folder beside it
// first, so no other user ever finds it open.
Result<Control, TakeError> take(const std::filesystem::path& path);

// The handler of one request line: the response line, ending in a line feed.
using Handler = std::function<std::string(const control::AnsweringContext&, std::string_view)>;

// Starts the accept thread on a duplicate of the listener; the error text is
// "cannot answer the control socket: <system error>". When this process runs out of
// descriptors the thread pauses accepting rather than retrying at once, and says so at most
// once a second.
Result<Unit, std::string> answering(int listener, control::AnsweringContext context,
                                    Handler handler = control::answer_a_command);

// One exchange: the request line in, the handler's response out. A peer running as another
// user is turned away unanswered.
Result<Unit, line_socket::IoError> answer_one(OwnedFd connection, line_socket::Timeout timeout,
                                              const control::AnsweringContext& context, const Handler& handler);

struct AskError {
    enum class Kind { NotRunning, NoAnswer, NotAResponse, Unreachable, NotText };
    Kind kind;
    std::string path;  // the socket path as text
    std::string text;  // NotAResponse: the trimmed answer line, quoted; NotText: the path, shown
    ErrorKind system_kind = ErrorKind::Uncategorized;  // Unreachable only

    std::string message() const;
    bool operator==(const AskError&) const = default;
};

// The command line's time-outs: 5 s, 15 s for a screenshot into a file, none for one without.
line_socket::Timeout timeout_for(const control::Request& request);

// Sends one request and reads the desktop's response, of at most `largest_answer` bytes, all
// within the time-out. A request holding a path that is not UTF-8 is refused (NotText) before
// anything is sent.
Result<control::Response, AskError> ask(const std::filesystem::path& socket, const control::Request& request,
                                        line_socket::Timeout timeout);

// The error for a failure met once connected: NoAnswer for a reset, a broken pipe or a
// time-out; Unreachable with the kind for the rest.
AskError unreachable_desktop(const std::filesystem::path& socket, ErrorKind kind);

}  // namespace velmora::launch::control_socket
