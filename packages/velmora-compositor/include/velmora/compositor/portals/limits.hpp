#pragma once
// What a caller may put in a dialog: the texts a person reads are cut to what fits on the
// shell's dialog, and a call whose lists are longer than a dialog can show is refused. Each
// limit is stated here once. The shell's dialog-list line stays within waiting_calls_limit ×
// dialog_record_limit (16 MiB) plus desk_dialogs_limit desk pictures, which the desktop took
// itself; inhibitors, which nobody waits on, come on top with their reasons cut.
#include <cstddef>
#include <optional>
#include <string>

#include "velmora/dbus/variant.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor::portals {

// Application ids; titles, labels, names, ids and choices: a line or two on a dialog.
inline constexpr std::size_t label_limit = 256;
// Bodies, subtitles and reasons: a few paragraphs.
inline constexpr std::size_t text_limit = 2048;
// Paths and URIs (PATH_MAX).
inline constexpr std::size_t path_limit = 4096;

// Entries of any one array or dictionary in a waiting call's arguments, values in all of them,
// and bytes of any one byte array (a launcher's icon, a path given as bytes).
inline constexpr std::size_t entries_limit = 128;
inline constexpr std::size_t values_limit = 1024;
inline constexpr std::size_t bytes_limit = 256 * 1024;

// One dialog's record (its "kind" and "body") as the shell reads it, without the desk picture
// of a screenshot, colour pick or screen cast.
inline constexpr std::size_t dialog_record_limit = 512 * 1024;

// Dialogs showing a desk picture at once, in all: each picture is as large as the displays.
inline constexpr std::size_t desk_dialogs_limit = 4;

// Why a waiting call's arguments are refused (the first limit they pass); none when within.
std::optional<std::string> beyond_limits(const dbus::Body& body);

// Cuts every text of the dialog that its caller wrote to its limit.
void cut_texts(protocol::PortalKind& kind);

// The size of the dialog's record as the shell reads it, without its desk picture; the record
// is left as it was.
std::size_t record_size(protocol::PortalKind& kind);

// Whether the dialog shows a picture of the desk.
bool shows_the_desk(const protocol::PortalKind& kind);

}  // namespace velmora::compositor::portals
