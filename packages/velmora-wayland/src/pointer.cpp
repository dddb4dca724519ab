// The seat's pointer: its focus with the enter serial that cursor requests must carry,
// motion, buttons with the implicit grab of the first press, scrolling and frames, each
// told as far as the client's wl_pointer version knows it.
#include "wl-seat-v9-server-protocol.h"

#include <algorithm>
#include <utility>

#include "linked_resource.hpp"
#include "seat_core.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::wayland {

namespace {

using Core = Seat::Core;

constexpr uint32_t default_shape = 1;
constexpr std::string_view cursor_role = "cursor";

void changed_cursor(Core& core, const CursorImage& cursor) {
    if (core.handlers.cursor_changed) core.handlers.cursor_changed(cursor);
}

void set_cursor(wl_client*, wl_resource* pointer, uint32_t serial, wl_resource* surface, int32_t hotspot_x,
                int32_t hotspot_y) {
    Core& core = *detail::seat_of_pointer(pointer);
    if (!detail::cursor_request_holds(core, pointer, serial)) return;
    if (surface == nullptr) return changed_cursor(core, CursorImage{.kind = CursorImage::Kind::hidden});
    Surface* image = Surface::from_resource(surface);
    if (image != nullptr && !image->give_role(cursor_role)) {
        wl_resource_post_error(pointer, VELMORA_WL_POINTER_ERROR_ROLE, "the cursor surface has another role");
        return;
    }
    changed_cursor(core, CursorImage{.kind = CursorImage::Kind::surface, .surface = surface,
                                     .hotspot_x = hotspot_x, .hotspot_y = hotspot_y});
}

const struct velmora_wl_pointer_interface pointer_implementation = {
    .set_cursor = set_cursor,
    .release = detail::destroy_request,
};

void pointer_send_enter(wl_resource* pointer, const Core& core, uint32_t serial) {
    velmora_wl_pointer_send_enter(pointer, serial, core.pointer_focus.get(),
                                  wl_fixed_from_double(core.x - core.focus_x),
                                  wl_fixed_from_double(core.y - core.focus_y));
}

// Gives the pointer to `surface` with its origin at (x, y): leave and enter under one
// serial when the focus changes, else a motion.
void move_focus(Core& core, wl_resource* surface, double x, double y, uint32_t time) {
    wl_resource* old = core.pointer_focus.get();
    core.focus_x = x;
    core.focus_y = y;
    if (surface == old) {
        detail::for_client_of(surface, core.pointers, [&](wl_resource* p) {
            velmora_wl_pointer_send_motion(p, time, wl_fixed_from_double(core.x - x), wl_fixed_from_double(core.y - y));
        });
        return;
    }
    const uint32_t serial = core.next_serial();
    if (old != nullptr) {
        detail::for_client_of(old, core.pointers, [&](wl_resource* p) { velmora_wl_pointer_send_leave(p, serial, old); });
        core.left.set(old);
        core.pointer_focus.reset();
        changed_cursor(core, CursorImage{.kind = CursorImage::Kind::named, .shape = default_shape});
    }
    if (surface == nullptr) return;
    core.pointer_focus.set(surface);
    core.pointer_enter_serial = serial;
    detail::for_client_of(surface, core.pointers, [&](wl_resource* p) { pointer_send_enter(p, core, serial); });
}

void send_axis(wl_resource* pointer, uint32_t axis, const AxisMotion& motion, uint32_t time) {
    int version = wl_resource_get_version(pointer);
    if (motion.value120 != 0) {
        if (version >= VELMORA_WL_POINTER_AXIS_VALUE120_SINCE_VERSION)
            velmora_wl_pointer_send_axis_value120(pointer, axis, motion.value120);
        else if (version >= VELMORA_WL_POINTER_AXIS_DISCRETE_SINCE_VERSION && motion.value120 / 120 != 0)
            velmora_wl_pointer_send_axis_discrete(pointer, axis, motion.value120 / 120);
    }
    if (motion.value != 0) {
        if (version >= VELMORA_WL_POINTER_AXIS_RELATIVE_DIRECTION_SINCE_VERSION)
            velmora_wl_pointer_send_axis_relative_direction(
                pointer, axis,
                motion.inverted ? VELMORA_WL_POINTER_AXIS_RELATIVE_DIRECTION_INVERTED
                                : VELMORA_WL_POINTER_AXIS_RELATIVE_DIRECTION_IDENTICAL);
        velmora_wl_pointer_send_axis(pointer, time, axis, wl_fixed_from_double(motion.value));
    }
    if (motion.stop && version >= VELMORA_WL_POINTER_AXIS_STOP_SINCE_VERSION)
        velmora_wl_pointer_send_axis_stop(pointer, time, axis);
}

}  // namespace

const std::shared_ptr<Core>& detail::seat_of_pointer(wl_resource* pointer) {
    return detail::owner_of<Core>(pointer);
}

bool detail::cursor_request_holds(const Core& core, wl_resource* from, uint32_t serial) {
    wl_resource* focus = core.pointer_focus.get();
    return focus != nullptr && wl_resource_get_client(focus) == wl_resource_get_client(from) &&
           serial == core.pointer_enter_serial;
}

void detail::add_pointer(const std::shared_ptr<Core>& core, wl_resource* pointer) {
    detail::link(pointer, &pointer_implementation, core, core->pointers);
    // A pointer made while its client has the focus enters at once.
    wl_resource* focus = core->pointer_focus.get();
    if (focus == nullptr || wl_resource_get_client(focus) != wl_resource_get_client(pointer)) return;
    pointer_send_enter(pointer, *core, core->pointer_enter_serial);
    if (wl_resource_get_version(pointer) >= VELMORA_WL_POINTER_FRAME_SINCE_VERSION)
        velmora_wl_pointer_send_frame(pointer);
}

void Seat::motion(std::optional<PointerFocus> under, double x, double y, uint32_t time) {
    Core& core = *core_;
    core.x = x;
    core.y = y;
    core.under.set(under ? under->surface : nullptr);
    core.under_x = under ? under->x : 0;
    core.under_y = under ? under->y : 0;
    if (core.grabbed)
        move_focus(core, core.grab_focus.get(), core.grab_x, core.grab_y, time);
    else
        move_focus(core, core.under.get(), core.under_x, core.under_y, time);
}

void Seat::button(uint32_t button, bool pressed, uint32_t time) {
    Core& core = *core_;
    auto held = std::find(core.held_buttons.begin(), core.held_buttons.end(), button);
    if (pressed && held == core.held_buttons.end()) core.held_buttons.push_back(button);
    if (!pressed && held != core.held_buttons.end()) core.held_buttons.erase(held);
    wl_resource* focus = core.pointer_focus.get();
    if (pressed && !core.grabbed && focus != nullptr) {
        core.grabbed = true;
        core.grab_focus.set(focus);
        core.grab_x = core.focus_x;
        core.grab_y = core.focus_y;
    }
    const uint32_t serial = core.next_serial();
    const uint32_t state =
        pressed ? VELMORA_WL_POINTER_BUTTON_STATE_PRESSED : VELMORA_WL_POINTER_BUTTON_STATE_RELEASED;
    bool sent = false;
    detail::for_client_of(focus, core.pointers, [&](wl_resource* p) {
        velmora_wl_pointer_send_button(p, serial, time, button, state);
        sent = true;
    });
    if (sent && pressed) core.pressed(focus, serial);
    if (!core.grabbed || !core.held_buttons.empty()) return;
    core.grabbed = false;
    core.grab_focus.reset();
    // With the grab over, the pointer belongs to what is under it.
    if (core.under.get() != core.pointer_focus.get())
        move_focus(core, core.under.get(), core.under_x, core.under_y, time);
}

void Seat::axis(const AxisFrame& frame, uint32_t time) {
    Core& core = *core_;
    detail::for_client_of(core.pointer_focus.get(), core.pointers, [&](wl_resource* p) {
        int version = wl_resource_get_version(p);
        if (version >= VELMORA_WL_POINTER_AXIS_SOURCE_SINCE_VERSION) {
            AxisSource source = frame.source;
            if (source == AxisSource::wheel_tilt && version < VELMORA_WL_POINTER_AXIS_SOURCE_WHEEL_TILT_SINCE_VERSION)
                source = AxisSource::wheel;
            velmora_wl_pointer_send_axis_source(p, static_cast<uint32_t>(source));
        }
        if (frame.vertical) send_axis(p, VELMORA_WL_POINTER_AXIS_VERTICAL_SCROLL, *frame.vertical, time);
        if (frame.horizontal) send_axis(p, VELMORA_WL_POINTER_AXIS_HORIZONTAL_SCROLL, *frame.horizontal, time);
    });
}

void Seat::frame() {
    Core& core = *core_;
    const auto send = [](wl_resource* p) {
        if (wl_resource_get_version(p) >= VELMORA_WL_POINTER_FRAME_SINCE_VERSION) velmora_wl_pointer_send_frame(p);
    };
    wl_resource* focus = core.pointer_focus.get();
    wl_resource* left = core.left.get();
    core.left.reset();
    if (left != nullptr && (focus == nullptr || wl_resource_get_client(left) != wl_resource_get_client(focus)))
        detail::for_client_of(left, core.pointers, send);
    detail::for_client_of(focus, core.pointers, send);
}

wl_resource* Seat::pointer_focus() const { return core_->pointer_focus.get(); }

wl_resource* Seat::grab_focus() const { return core_->grabbed ? core_->grab_focus.get() : nullptr; }

double Seat::pointer_x() const { return core_->x; }

double Seat::pointer_y() const { return core_->y; }

}  // namespace velmora::wayland
