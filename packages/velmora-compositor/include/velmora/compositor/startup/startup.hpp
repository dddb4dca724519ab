#pragma once
// The compositor's start-up: logging, command line, configuration, the loop, the display
// with its globals and sockets, the services, the session document and the start-up
// launches, then the event loop for the rest of the process's life.
#include <span>
#include <string>

#include "velmora/result.hpp"

namespace velmora::compositor {

// What ends start-up: main prints "velmora-compositor: " and the message.
struct StartupError {
    std::string message;
};

// The arguments after the program's name. Returns only when start-up fails or the loop ends.
Result<Unit, StartupError> run(std::span<const std::string> arguments);

}  // namespace velmora::compositor
