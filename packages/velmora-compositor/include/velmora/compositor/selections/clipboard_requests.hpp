#pragma once
// The clipboard's requests on the event loop: a copy a reading thread took, and the shell's
// choice of a history entry to put back on the clipboard.
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

void take_the_copy(VelmoraCompositor& state, client_request::CopyTaken taken);
void copy_the_clipboard_entry(VelmoraCompositor& state, const client_request::CopyClipboardEntry& entry);
// The history's entries, for a page that has just agreed.
void tell_the_clipboard_history(VelmoraCompositor& state);

}  // namespace velmora::compositor
