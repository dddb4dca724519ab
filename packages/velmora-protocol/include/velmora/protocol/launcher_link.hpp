#pragma once
// The launcher's end of the shell link: it writes ChromeMessage lines and reads HostMessage
// lines, from the same declarations as the compositor but under its own reading rules.
#include <string>
#include <string_view>
#include <utility>

#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/protocol/chrome_message.hpp"
#include "velmora/protocol/host_message.hpp"
#include "velmora/result.hpp"

namespace velmora::protocol {

// How the launcher reads desktop messages: the "kind" of a portal request or a capture is a
// name ("usb" or {"usb":null}), never an index, and a capture's body is an object only.
inline constexpr json::ReadOptions desktop_reading{.adjacent_tag_by_name = true, .adjacent_bodies_as_objects = true};

// How it reads the portal and dialog records on their own: as above, and errors call a null
// a "unit value".
inline constexpr json::ReadOptions portal_reading{
    .null_is_unit_value = true, .adjacent_tag_by_name = true, .adjacent_bodies_as_objects = true};

// One desktop message line, without its terminator. Errors of the text and of the "type" tag
// carry their position; errors of the message's body (read once the whole line is buffered)
// carry none.
Result<HostMessage, json::Error> decode_host_message(std::string_view line);

// A record nested in a desktop message (a display list, a system reply, a frozen desk, ...),
// read from its buffered value; errors carry no position.
template <class T>
Result<T, json::Error> read_desktop_record(json::Value value) {
    return json::read_value<T>(std::move(value), desktop_reading);
}

// A record of the portal family (the open dialogs with their bodies, the running captures,
// the wallpapers, the appearance, a sandbox, a file type, a stream, ...), read from its
// buffered value; errors carry no position.
template <class T>
Result<T, json::Error> read_portal_record(json::Value value) {
    return json::read_value<T>(std::move(value), portal_reading);
}

// The line the launcher sends the compositor: the message's compact text and a line feed.
std::string chrome_message_line(const ChromeMessage& message);

}  // namespace velmora::protocol
