#pragma once
// The clipboard's requests on the event loop: a copy a reading thread took, and the shell's
// choice of a history entry to put back on the clipboard.

namespace velmora::compositor {

struct VelmoraCompositor;

namespace client_request {
struct CopyClipboardEntry;
struct CopyTaken;
}  // namespace client_request

void take_the_copy(VelmoraCompositor& state, client_request::CopyTaken taken);
void copy_the_clipboard_entry(VelmoraCompositor& state, const client_request::CopyClipboardEntry& entry);
// The history's entries, for a page that has just agreed.
void tell_the_clipboard_history(VelmoraCompositor& state);

}  // namespace velmora::compositor
