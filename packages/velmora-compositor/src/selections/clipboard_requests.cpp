#include "velmora/compositor/selections/clipboard_requests.hpp"

#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/selections/selections.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

void take_the_copy(VelmoraCompositor& state, client_request::CopyTaken taken) {
    if (state.clipboards) state.clipboards->copy_taken(std::move(taken));
}

void copy_the_clipboard_entry(VelmoraCompositor& state, const client_request::CopyClipboardEntry& entry) {
    if (state.clipboards) state.clipboards->copy_clipboard_entry(entry.entry);
}

void tell_the_clipboard_history(VelmoraCompositor& state) {
    if (state.clipboards) state.hub->tell(protocol::HostMessage::Clipboard{state.clipboards->entries()});
}

}  // namespace velmora::compositor
