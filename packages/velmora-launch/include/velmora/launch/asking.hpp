#pragma once
// A verb for the running desktop: the request goes to the socket VELMORA_SOCK names, and
// the answer becomes the verb's output and exit status.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "velmora/launch/control.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// The client that carries one request; control_socket::ask in the program.
using Asker = std::function<Result<Response, control_socket::AskError>(
    const std::string& path, const Request& request, std::optional<std::chrono::milliseconds> timeout)>;

// How long a request may take: none for a screenshot to the clipboard, which waits for the
// user, 15 s for one to a file, 5 s for everything else.
std::optional<std::chrono::milliseconds> time_out(const Request& request);

// `socket` is VELMORA_SOCK (nothing when unset or not UTF-8). Writes the answer's lines on
// `out` and `errors`; the exit status, or the message of a failure.
Result<int, std::string> asked(const Request& request, const std::optional<std::string>& socket, std::ostream& out,
                               std::ostream& errors, const Asker& ask = control_socket::ask);

}  // namespace velmora::launch
