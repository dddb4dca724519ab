#pragma once
// Asking a running desktop over its control socket: one request line out, one response in.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "velmora/launch/control.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch::control_socket {

struct AskError {
    struct NotRunning {
        std::string path;
    };
    struct NoAnswer {
        std::string path;
    };
    struct NotAResponse {
        std::string path;
        std::string line;
    };
    struct Unreachable {
        std::string path;
        ErrorKind kind;
    };
    // A request that cannot be written (a path that is not UTF-8): the reason.
    struct Unwritable {
        std::string why;
    };
    std::variant<NotRunning, NoAnswer, NotAResponse, Unreachable, Unwritable> kind;

    std::string message() const;
};

// No time-out waits for as long as the desktop takes.
Result<Response, AskError> ask(const std::string& path, const Request& request,
                               std::optional<std::chrono::milliseconds> timeout);

}  // namespace velmora::launch::control_socket
