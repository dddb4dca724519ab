#pragma once
// The one engine command the desktop's own threads send: load_shell over the engine's
// command socket, one JSON line out and one reply line back per connection.
#include <chrono>
#include <string>

#include "velmora/launch/shell_path.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

struct CommandError {
    enum class Kind { NotAnswering, NoShellWindow, Refused, NoAnswer, NotAReply, Unreachable };
    Kind kind;
    std::string message;

    // An engine still starting: worth another attempt.
    bool engine_starting() const { return kind == Kind::NotAnswering || kind == Kind::NoShellWindow; }
};

// {"type":"load_shell","version":1,"root":"...","module":"..."} and a line feed.
std::string load_shell_line(const Shell& shell);

// Sends the line and succeeds only on the reply {"type":"loaded"}.
Result<Unit, CommandError> load_shell(const std::string& command_socket, const Shell& shell,
                                      std::chrono::milliseconds timeout);

}  // namespace velmora::launch
