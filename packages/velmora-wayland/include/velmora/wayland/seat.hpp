#pragma once
// The desktop's one seat: a keyboard and a pointer that the compositor drives, advertised
// as wl_seat at version 9. Every operation runs on the display's event-loop thread.
// Surfaces are the wl_surface objects of clients; times are the compositor's millisecond
// clock; serials come from the display.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/global.hpp"

struct wl_client;
struct wl_resource;

namespace velmora::wayland {

struct SeatSettings {
    std::string name = "velmora";
    // The compiled xkb keymap as text; without one keyboards get no keymap.
    std::optional<std::string> keymap;
    // Key repeat is fixed, not configured.
    int32_t repeat_rate = 25;
    int32_t repeat_delay_ms = 200;
};

// The modifier state as wl_keyboard.modifiers carries it.
struct KeyboardModifiers {
    uint32_t depressed = 0;
    uint32_t latched = 0;
    uint32_t locked = 0;
    uint32_t group = 0;

    bool operator==(const KeyboardModifiers&) const = default;
};

// The modifiers in effect that shortcuts look at.
struct ModifierKeys {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool logo = false;

    bool operator==(const ModifierKeys&) const = default;
};

// The cursor a client chose, or the default one after the pointer left a surface.
struct CursorImage {
    enum class Kind { hidden, named, surface };
    Kind kind = Kind::named;
    // For a named cursor: a wp_cursor_shape_device_v1 shape, 1 (default) to 36 (all_resize).
    uint32_t shape = 1;
    // For a surface: the client's wl_surface, with the hotspot in its coordinates.
    wl_resource* surface = nullptr;
    int32_t hotspot_x = 0;
    int32_t hotspot_y = 0;

    bool operator==(const CursorImage&) const = default;
};

// What the compositor does at the seat's turns; each may be left empty.
struct SeatHandlers {
    // The keyboard focus moved to this surface (not run when the focus became empty).
    std::function<void(wl_resource* surface)> keyboard_focused;
    // A client set its cursor, or the pointer left a surface (the default shape). A
    // surface set as the cursor has taken the role "cursor".
    std::function<void(const CursorImage& cursor)> cursor_changed;
};

// The surface under the pointer, with its origin in desk coordinates.
struct PointerFocus {
    wl_resource* surface = nullptr;
    double x = 0;
    double y = 0;
};

enum class AxisSource : uint32_t { wheel = 0, finger = 1, continuous = 2, wheel_tilt = 3 };

// The scrolling on one axis within a frame.
struct AxisMotion {
    // In surface units; no axis event for 0.
    double value = 0;
    // Wheel steps in 120ths of a notch; nothing told for 0.
    int32_t value120 = 0;
    // Whether the content moves against the fingers (natural scrolling).
    bool inverted = false;
    // The scrolling on this axis stopped.
    bool stop = false;
};

struct AxisFrame {
    AxisSource source = AxisSource::wheel;
    std::optional<AxisMotion> vertical;
    std::optional<AxisMotion> horizontal;
};

// The most keys the seat holds down at once: wl_keyboard.enter names every held key in one
// message, and the wire takes messages of at most 4096 bytes (a header of 8, serial,
// surface and the array's length of 4 each, then 4 a key).
inline constexpr std::size_t most_held_keys = (4096 - 20) / 4;

// Evdev key codes from `lowest` to `highest`, both included.
struct KeyRange {
    uint32_t lowest = 0;
    uint32_t highest = 0;
    bool contains(uint32_t code) const { return code >= lowest && code <= highest; }
};

class Seat {
public:
    // Shares the keymap with keyboards through a sealed memory file; fails when that
    // file cannot be made or xkb cannot read the keymap.
    static Result<Seat, std::string> create(Display& display, const SeatSettings& settings);

    Seat(Seat&&) noexcept;
    Seat& operator=(Seat&&) noexcept;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat();

    const Global& global() const { return global_; }
    void set_handlers(SeatHandlers handlers);

    // Keyboard.

    // Replaces the keymap: every bound keyboard gets it in a new sealed file, the focused
    // client then the modifiers. A keymap xkb cannot read leaves the one in use.
    Result<Unit, std::string> set_keymap(std::optional<std::string> keymap);
    // The old focus gets leave, the new one enter with the keys held and then the
    // modifiers; nothing happens when the focus stays.
    void set_keyboard_focus(wl_resource* surface);
    wl_resource* keyboard_focus() const;
    // The serial of the latest wl_keyboard.enter; none before the first.
    std::optional<uint32_t> keyboard_enter_serial() const;
    // One key by its evdev code, forwarded to the focused client with the modifiers when
    // they changed. A release of a key that is not held, a press of one that is, and a press
    // while `most_held_keys` are down are dropped and answer false.
    bool key(uint32_t code, bool pressed, uint32_t time);
    // Releases every held key, each with a serial of its own and all at this time.
    void release_keys(uint32_t time);
    // The held keys by evdev code, in the order they went down.
    std::vector<uint32_t> held_keys() const;
    KeyboardModifiers modifiers() const;
    ModifierKeys modifier_keys() const;
    // The evdev codes of the keymap's keys; without a keymap, every code the kernel names.
    KeyRange key_range() const;

    // Pointer.

    // Moves the pointer to (x, y) of the desk over `under`. While buttons are held the
    // surface that got the first press keeps the pointer; otherwise a new surface gets
    // leave and enter, the same one motion.
    void motion(std::optional<PointerFocus> under, double x, double y, uint32_t time);
    // One button by its evdev code. A press over a surface grabs the pointer for it until
    // the last held button is released; then the pointer goes to what is under it.
    void button(uint32_t button, bool pressed, uint32_t time);
    void axis(const AxisFrame& frame, uint32_t time);
    // Closes a group of pointer events, for pointers that know frames: at the focus and at
    // a surface the pointer left since the last frame.
    void frame();
    wl_resource* pointer_focus() const;
    // The surface whose press grabbed the pointer; nothing without a grab or after that
    // surface went.
    wl_resource* grab_focus() const;
    // The pointer's place on the desk.
    double pointer_x() const;
    double pointer_y() const;

    // Whether the serial is that of one of the latest key or button presses sent to this
    // client: what a request for a grab has to show.
    bool recent_press(wl_client* client, uint32_t serial) const;

    struct Core;

private:
    Seat(std::shared_ptr<Core> core, Global global);

    std::shared_ptr<Core> core_;
    Global global_;
};

}  // namespace velmora::wayland
