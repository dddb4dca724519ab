// The seat's keyboard: its focus, the keys held down, the modifiers, and the keymap that
// every wl_keyboard gets when it is made and again when the keymap changes.
#include "wl-seat-v9-server-protocol.h"

#include <algorithm>
#include <utility>

#include "linked_resource.hpp"
#include "seat_core.hpp"

namespace velmora::wayland {

namespace {

using Core = Seat::Core;

const struct velmora_wl_keyboard_interface keyboard_implementation = {
    .release = detail::destroy_request,
};

void send_keymap(wl_resource* keyboard, const detail::SeatKeymap& keymap) {
    velmora_wl_keyboard_send_keymap(keyboard, keymap.format(), keymap.fd(), keymap.size());
}

void send_modifiers(wl_resource* keyboard, uint32_t serial, const KeyboardModifiers& modifiers) {
    velmora_wl_keyboard_send_modifiers(keyboard, serial, modifiers.depressed, modifiers.latched,
                                       modifiers.locked, modifiers.group);
}

// Enter with the keys held now, then the modifiers.
void keyboard_send_enter(wl_resource* keyboard, Core& core, uint32_t serial) {
    std::vector<uint32_t> held = core.held_keys;
    wl_array keys{.size = held.size() * sizeof(uint32_t), .alloc = held.size() * sizeof(uint32_t),
                  .data = held.data()};
    velmora_wl_keyboard_send_enter(keyboard, serial, core.keyboard_focus.get(), &keys);
    send_modifiers(keyboard, serial, core.keymap.modifiers());
}

}  // namespace

void detail::add_keyboard(const std::shared_ptr<Core>& core, wl_resource* keyboard) {
    detail::link(keyboard, &keyboard_implementation, core, core->keyboards);
    send_keymap(keyboard, core->keymap);
    if (wl_resource_get_version(keyboard) >= VELMORA_WL_KEYBOARD_REPEAT_INFO_SINCE_VERSION)
        velmora_wl_keyboard_send_repeat_info(keyboard, core->repeat_rate, core->repeat_delay_ms);
    // A keyboard made while its client has the focus enters at once.
    wl_resource* focus = core->keyboard_focus.get();
    if (focus != nullptr && wl_resource_get_client(focus) == wl_resource_get_client(keyboard))
        keyboard_send_enter(keyboard, *core, *core->keyboard_enter_serial);
}

Result<Unit, std::string> Seat::set_keymap(std::optional<std::string> keymap) {
    auto loaded = detail::SeatKeymap::load(keymap);
    if (!loaded) return fail(std::move(loaded).error());
    Core& core = *core_;
    core.keymap = std::move(loaded).value();
    // A fresh state knows nothing of the keys held down.
    for (uint32_t code : core.held_keys) core.keymap.feed(code, true);
    wl_resource* keyboard = nullptr;
    wl_resource_for_each(keyboard, &core.keyboards) send_keymap(keyboard, core.keymap);
    if (wl_resource* focus = core.keyboard_focus.get()) {
        const uint32_t serial = core.next_serial();
        const KeyboardModifiers modifiers = core.keymap.modifiers();
        detail::for_client_of(focus, core.keyboards,
                              [&](wl_resource* k) { send_modifiers(k, serial, modifiers); });
    }
    return Unit{};
}

void Seat::set_keyboard_focus(wl_resource* surface) {
    Core& core = *core_;
    wl_resource* old = core.keyboard_focus.get();
    if (surface == old) return;
    const uint32_t serial = core.next_serial();
    detail::for_client_of(old, core.keyboards,
                          [&](wl_resource* k) { velmora_wl_keyboard_send_leave(k, serial, old); });
    core.keyboard_focus.set(surface);
    if (surface == nullptr) return;
    core.keyboard_enter_serial = serial;
    detail::for_client_of(surface, core.keyboards, [&](wl_resource* k) { keyboard_send_enter(k, core, serial); });
    if (core.handlers.keyboard_focused) core.handlers.keyboard_focused(surface);
}

wl_resource* Seat::keyboard_focus() const { return core_->keyboard_focus.get(); }

std::optional<uint32_t> Seat::keyboard_enter_serial() const { return core_->keyboard_enter_serial; }

bool Seat::key(uint32_t code, bool pressed, uint32_t time) {
    Core& core = *core_;
    auto held = std::find(core.held_keys.begin(), core.held_keys.end(), code);
    if (pressed == (held != core.held_keys.end())) return false;
    if (pressed && core.held_keys.size() >= most_held_keys) return false;
    if (pressed)
        core.held_keys.push_back(code);
    else
        core.held_keys.erase(held);
    const KeyboardModifiers before = core.keymap.modifiers();
    core.keymap.feed(code, pressed);
    const KeyboardModifiers after = core.keymap.modifiers();
    const uint32_t serial = core.next_serial();
    const uint32_t state = pressed ? VELMORA_WL_KEYBOARD_KEY_STATE_PRESSED : VELMORA_WL_KEYBOARD_KEY_STATE_RELEASED;
    bool sent = false;
    detail::for_client_of(core.keyboard_focus.get(), core.keyboards, [&](wl_resource* k) {
        velmora_wl_keyboard_send_key(k, serial, time, code, state);
        if (after != before) send_modifiers(k, serial, after);
        sent = true;
    });
    if (sent && pressed) core.pressed(core.keyboard_focus.get(), serial);
    return true;
}

void Seat::release_keys(uint32_t time) {
    const std::vector<uint32_t> held = core_->held_keys;
    for (uint32_t code : held) key(code, false, time);
}

std::vector<uint32_t> Seat::held_keys() const { return core_->held_keys; }

KeyboardModifiers Seat::modifiers() const { return core_->keymap.modifiers(); }

ModifierKeys Seat::modifier_keys() const { return core_->keymap.modifier_keys(); }

KeyRange Seat::key_range() const { return core_->keymap.key_range(); }

}  // namespace velmora::wayland
