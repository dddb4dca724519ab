#pragma once
// The engine's clipboards, set through whichever entry point its library has: every item
// through velmora_clipboard_set_items, else the text alone through velmora_clipboard_set, else
// nothing.
#include "velmora/compositor/engine/clipboard.hpp"
#include "velmora/host/clipboard.hpp"

namespace velmora::compositor {

class EngineSession;

// Nothing without a connection.
void set_the_engines_clipboard(EngineSession& session, Clipboard clipboard, const host::clipboard::Contents& contents);

}  // namespace velmora::compositor
