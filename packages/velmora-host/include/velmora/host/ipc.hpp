#pragma once
// The shell link's lines as the model sees them: a message to the pages as one line, a line
// from a page as a message, and a page's message applied to the model.
#include <string>
#include <string_view>

#include "velmora/host/host.hpp"
#include "velmora/json/io.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/result.hpp"

namespace velmora::host {

// The only protocol version of the link.
inline constexpr std::uint32_t protocol_version = 1;

// The message as compact JSON and one newline; writing a message never fails.
std::string to_line(const protocol::HostMessage& message);

// The message a line holds (its newline taken off): exactly one object, which spaces, tabs,
// carriage returns and newlines may follow. Keys the record lacks are ignored.
Result<protocol::ChromeMessage, json::Error> parse_chrome(std::string_view line);

// Applies a page's message to the model; the caller holds the model's lock. A hello decides
// whether the connection is a shell (`protocol_agreed`) and answers the greeting, or a lone
// welcome for a version this model does not speak. Anything else changes the model only for a
// shell, and answers nothing.
Messages apply_chrome_message(Host& host, bool& protocol_agreed, protocol::ChromeMessage message);

}  // namespace velmora::host
