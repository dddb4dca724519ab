// Buttons pressed into windows on the shell's behalf, and the presses the shell lost: a press
// in one window while buttons went down in another releases those first, so that no client
// is left holding a button forever.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* pointer_buttons_target = "velmora_compositor::seat";

std::string debug_list(const std::vector<std::uint32_t>& buttons) {
    std::string text = "[";
    for (std::size_t i = 0; i < buttons.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(buttons[i]);
    return text + "]";
}

}  // namespace

void VelmoraCompositor::pointer_button(std::uint32_t button, bool pressed) {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    seat->button(button, pressed, event_time());
    seat->frame();
}

void VelmoraCompositor::let_go_of_lost_presses() {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    if (pressed_buttons.empty()) return;
    wl_resource* grabbed = seat->grab_focus();
    wl_resource* routed = nullptr;
    if (pointer_app && windows != nullptr)
        if (wayland::Surface* surface = windows->surface_for(*pointer_app)) routed = surface->resource();
    if (grabbed == routed) return;
    log::debug(pointer_buttons_target, "a press elsewhere -> releasing lost presses",
               {log::Field::plain("buttons", debug_list(pressed_buttons))});
    const std::vector<std::uint32_t> lost = std::exchange(pressed_buttons, {});
    for (std::uint32_t button : lost) pointer_button(button, false);
    std::optional<wayland::PointerFocus> under;
    if (routed != nullptr) under = wayland::PointerFocus{.surface = routed, .x = 0, .y = 0};
    seat->motion(under, seat->pointer_x(), seat->pointer_y(), event_time());
    seat->frame();
}

}  // namespace velmora::compositor
