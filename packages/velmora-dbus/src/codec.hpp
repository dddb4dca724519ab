#pragma once
// Between sd-bus messages and our plain values; used on the connection's thread only.
#include <systemd/sd-bus.h>

#include <string>

#include "velmora/dbus/error.hpp"
#include "velmora/dbus/message.hpp"
#include "velmora/result.hpp"

namespace velmora::dbus::detail {

// Appends the arguments; a negative error number when sd-bus refuses one (a string that is
// not UTF-8 or holds a NUL, a malformed object path or signature).
int append_body(sd_bus_message* message, const Body& body);

enum class Received { call_or_signal, reply };

// The header fields and the arguments of a received message. A message past limits.hpp's
// limits stops decoding there and is refused: a call or signal as InvalidArgs, a reply to one
// of our calls as LimitsExceeded.
Result<Message, Error> decode(sd_bus_message* message, Received received);

// The error that an error reply carries.
Error error_of(sd_bus_message* message);

// "<what> cannot be built: <system text>", as InvalidArgs.
Error build_error(const std::string& what, int code);

}  // namespace velmora::dbus::detail
