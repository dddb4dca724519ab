#pragma once
// A verb for the running desktop: the request goes to the socket VELMORA_SOCK names, and
// the answer becomes the verb's output and exit status.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "velmora/launch/control_request.hpp"
#include "velmora/launch/control_response.hpp"
#include "velmora/launch/control_socket.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

// The client that carries one request; control_socket::ask in the program.
using Asker = std::function<Result<control::Response, control_socket::AskError>(
    const std::filesystem::path& socket, const control::Request& request, line_socket::Timeout timeout)>;

// `socket` is VELMORA_SOCK (nothing when unset or not UTF-8). Writes the answer's lines on
// `out` and `errors`; the exit status, or the message of a failure.
Result<int, std::string> asked(const control::Request& request, const std::optional<std::string>& socket,
                               std::ostream& out, std::ostream& errors, const Asker& ask = control_socket::ask);

}  // namespace velmora::launch
