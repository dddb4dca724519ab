#pragma once
// The launcher's session-bus connections, each opened for one use with replies awaited at
// most 2 s, and the one desktop notification it sends.
#include <chrono>
#include <string>

#include "velmora/dbus/connection.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

inline constexpr std::chrono::seconds bus_reply_limit{2};

Result<dbus::Connection, dbus::Error> session_bus();
// Calls with the 2 s limit.
Result<dbus::Message, dbus::Error> call_briefly(dbus::Connection& bus, dbus::MethodCall call);

// A critical notification from "Velmora".
Result<Unit, dbus::Error> notify(dbus::Connection& bus, const std::string& summary, const std::string& body);

}  // namespace velmora::launch
