#pragma once
// What one method call or signal that reaches us may hold. It is counted while the message is
// decoded, so a call past it costs no more than the limit before it is refused (InvalidArgs).
// The portals' own calls carry a few dozen values (an options dictionary, a file chooser's
// filters); a notification's hints a handful; a tray item's signals fewer. Handlers keep their
// own, smaller limits.
#include <cstddef>

namespace velmora::dbus {

// Entries of any one array or dictionary (a byte array is one value, whatever its length).
inline constexpr std::size_t decoded_entries_limit = 4096;
// Values in the whole message, containers included (a dictionary entry with its key and
// variant is four).
inline constexpr std::size_t decoded_values_limit = 65536;
// Containers inside one another (arrays, structures, dictionary entries, variants).
inline constexpr std::size_t decoded_depth_limit = 32;

}  // namespace velmora::dbus
