#pragma once
// Powering off, rebooting and logging out, each only after the desktop's confirmation dialog.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/dbus/connection.hpp"
#include "velmora/result.hpp"

namespace velmora::launch::power {

enum class Power { PowerOff, Reboot, LogOut };

// The system command a verb runs once confirmed; the program is found through PATH.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Command&) const = default;
};

// Log-out needs the login session's id; the others ignore it.
Result<Command, std::string> command(Power power, const std::optional<std::string>& session_id);

// The request handle of this process's dialog: .../request/launcher/shutdown_731.
std::string handle(Power power, pid_t pid);

// Asks the desktop's Access dialog and waits for as long as it stays open: true for yes,
// false for no (canceled or refused).
Result<bool, std::string> confirmed(dbus::Connection& bus, Power power, pid_t pid);

}  // namespace velmora::launch::power
