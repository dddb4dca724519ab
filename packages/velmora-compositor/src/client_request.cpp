#include "velmora/compositor/client_request.hpp"

namespace velmora::compositor {

std::string_view request_name(const ClientRequest& request) {
    static constexpr std::string_view names[] = {
        "theme_change",    "theme_captured",       "pointer_motion",      "pointer_leave",
        "activity",        "pointer_button",       "pointer_axis",        "key",
        "keyboard_focus",  "device_pixel_ratio",   "desktop_size",        "app_bounds",
        "window_states",   "close_app",            "spawn",               "chrome_agreed",
        "copy_taken",      "copy_clipboard_entry", "tray",            "dismiss_notifications", "notification_action",
        "notification_reply", "portal_answer",     "unlock",              "lock",
        "hold_awake"};
    static_assert(std::size(names) == std::variant_size_v<ClientRequest>);
    return names[request.index()];
}

}  // namespace velmora::compositor
