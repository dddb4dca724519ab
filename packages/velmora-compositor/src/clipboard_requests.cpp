#include "velmora/compositor/clipboard_requests.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor {

void carry_out_clipboard_request(VelmoraCompositor&, client_request::CopyClipboardEntry) {
    log::debug("velmora_compositor::client_requests", "a request reaches the loop",
               {log::Field::plain("request", client_request::CopyClipboardEntry::name)});
}

}  // namespace velmora::compositor
