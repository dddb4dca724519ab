#pragma once
// The shell's choice of a clipboard-history entry.
#include "velmora/compositor/client_request.hpp"
#include "velmora/compositor/compositor_state.hpp"

namespace velmora::compositor {

void carry_out_clipboard_request(VelmoraCompositor& state, client_request::CopyClipboardEntry request);

}  // namespace velmora::compositor
