#pragma once
// What one message that reaches us may hold: a method call, a signal, or a reply to one of our
// calls. It is counted while the message is decoded, so a message past it costs no more than
// the limit before it is refused (a call as InvalidArgs, a reply as LimitsExceeded to our
// caller). The portals' own calls carry a few dozen values (an options dictionary, a file
// chooser's filters); a notification's hints a handful; a tray item's signals fewer. The
// replies we wait for are smaller still: a tray item's properties (a few pixmaps, each one
// byte array), a unit's or account's property, a bus name's owner. Handlers keep their own,
// smaller limits.
#include <cstddef>

namespace velmora::dbus {

// Entries of any one array or dictionary (a byte array is one value, whatever its length).
inline constexpr std::size_t decoded_entries_limit = 4096;
// Values in the whole message, containers included (a dictionary entry with its key and
// variant is four).
inline constexpr std::size_t decoded_values_limit = 65536;
// Containers inside one another (arrays, structures, dictionary entries, variants).
inline constexpr std::size_t decoded_depth_limit = 32;

// An error we answer with says at most this many bytes: what it quotes of the caller's own
// arguments (a handle, a name) comes back as a prefix, never whole.
inline constexpr std::size_t error_message_limit = 1024;

}  // namespace velmora::dbus
