#include "velmora/compositor/focus_requests.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor {

void move_the_keyboard_focus(VelmoraCompositor&, client_request::KeyboardFocus request) {
    log::debug("velmora_compositor::client_requests", "a request reaches the loop",
               {log::Field::plain("request", client_request::KeyboardFocus::name)});
}

}  // namespace velmora::compositor
