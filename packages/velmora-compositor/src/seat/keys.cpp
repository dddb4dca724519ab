// Keys the pages press into the keyboard's focus, the keys let go all at once, and the
// modifiers the pages hear about. No shortcut is looked for here: every key reaches the client.
#include <algorithm>
#include <vector>

#include "velmora/compositor/seat/seat_input.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::seat";
constexpr std::uint32_t enter = 28;

}  // namespace

bool seat_input::keymap_has(const VelmoraCompositor& state, std::uint32_t keycode) {
    check(state.seat != nullptr, "the compositor keeps its seat for the whole run");
    return state.seat->key_range().contains(keycode);
}

void VelmoraCompositor::inject_key(std::uint32_t keycode, bool pressed) {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    // A release of a key that is not held, or a press of one that is, is dropped by the seat
    // without a word.
    if (seat->key(keycode, pressed, event_time()) || !pressed) return;
    const std::vector<std::uint32_t> held = seat->held_keys();
    if (std::find(held.begin(), held.end(), keycode) == held.end())
        log::warn(target, "the seat holds as many keys as a keyboard enter can name, so a further press was refused",
                  {log::Field::plain("keycode", keycode), log::Field::plain("held", held.size())});
}

bool VelmoraCompositor::press_enter_into(const std::string& app_id) {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    wayland::Surface* surface = windows != nullptr ? windows->surface_for(app_id) : nullptr;
    if (surface == nullptr) return false;
    seat->set_keyboard_focus(surface->resource());
    inject_key(enter, true);
    inject_key(enter, false);
    return true;
}

void VelmoraCompositor::release_pressed_keys() {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    if (const std::size_t held = seat->held_keys().size(); held != 0)
        log::debug(target, "releasing the keys the seat had down", {log::Field::plain("count", held)});
    seat->release_keys(event_time());
    tell_the_chromes_the_modifiers();
}

void VelmoraCompositor::tell_the_chromes_the_modifiers() {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    const wayland::ModifierKeys now = seat->modifier_keys();
    if (now == told_modifiers) return;
    told_modifiers = now;
    hub->tell(protocol::HostMessage::Modifiers{.alt = now.alt, .ctrl = now.ctrl, .shift = now.shift, .logo = now.logo});
}

}  // namespace velmora::compositor
