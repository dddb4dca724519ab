#pragma once
// What the seat shares with its wl_seat, wl_keyboard and wl_pointer objects and with the
// protocols that set the cursor.
#include <wayland-server-core.h>

#include <optional>
#include <string>
#include <vector>

#include "seat_keymap.hpp"
#include "velmora/wayland/seat.hpp"
#include "velmora/wayland/weak_resource.hpp"
#include "watched_surface.hpp"

namespace velmora::wayland {

struct Seat::Core {
    Core(wl_display* display, const SeatSettings& settings, detail::SeatKeymap keymap)
        : display(display),
          name(settings.name),
          repeat_rate(settings.repeat_rate),
          repeat_delay_ms(settings.repeat_delay_ms),
          keymap(std::move(keymap)) {
        wl_list_init(&keyboards);
        wl_list_init(&pointers);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    uint32_t next_serial() { return wl_display_next_serial(display); }

    // A key or button press that reached the client of this surface under this serial.
    void pressed(wl_resource* surface, uint32_t serial) {
        if (presses.size() == kept_presses) presses.erase(presses.begin());
        presses.push_back({WeakResource(surface), serial});
    }

    wl_display* display;
    std::string name;
    int32_t repeat_rate;
    int32_t repeat_delay_ms;
    SeatHandlers handlers;

    // The latest presses, oldest first: a few, so that a grab made a moment after a second
    // press still holds, and one from long ago does not. A press is held by its surface, so
    // it goes with its client: a new client at the same address cannot claim it.
    struct Press {
        WeakResource surface;
        uint32_t serial;
    };
    static constexpr std::size_t kept_presses = 4;
    std::vector<Press> presses;

    // Keyboard. Every wl_keyboard and wl_pointer object is linked into its list.
    detail::SeatKeymap keymap;
    wl_list keyboards;
    detail::WatchedSurface keyboard_focus;
    std::optional<uint32_t> keyboard_enter_serial;
    std::vector<uint32_t> held_keys;

    // Pointer: its focus with the focus's origin, its place on the desk, the held buttons,
    // the grab of the first press and what the compositor last said is under the pointer.
    wl_list pointers;
    detail::WatchedSurface pointer_focus;
    double focus_x = 0;
    double focus_y = 0;
    uint32_t pointer_enter_serial = 0;
    double x = 0;
    double y = 0;
    std::vector<uint32_t> held_buttons;
    bool grabbed = false;
    detail::WatchedSurface grab_focus;
    double grab_x = 0;
    double grab_y = 0;
    detail::WatchedSurface under;
    double under_x = 0;
    double under_y = 0;
    // The surface the pointer left since the last frame: its client's group of events
    // ends with a frame too.
    detail::WatchedSurface left;
};

namespace detail {

// Sends the objects in `list` that belong to the surface's client.
template <class F>
void for_client_of(wl_resource* surface, wl_list& list, F&& send) {
    if (surface == nullptr) return;
    wl_client* client = wl_resource_get_client(surface);
    wl_resource* resource = nullptr;
    wl_resource_for_each(resource, &list) {
        if (wl_resource_get_client(resource) == client) send(resource);
    }
}

// The seat of a wl_pointer object.
const std::shared_ptr<Seat::Core>& seat_of_pointer(wl_resource* pointer);
// The seat behind a wl_seat object, or nullptr for any other object.
std::shared_ptr<Seat::Core> seat_of(wl_resource* seat);
// Seat::recent_press, for the protocols that are handed a wl_seat.
bool recent_press(const Seat::Core& seat, const wl_client* client, uint32_t serial);

// A cursor from the client of this object: taken when the client has the pointer focus
// and the serial is that of the latest enter, ignored otherwise.
bool cursor_request_holds(const Seat::Core& seat, wl_resource* from, uint32_t serial);

// For a new wl_keyboard or wl_pointer of the seat.
void add_keyboard(const std::shared_ptr<Seat::Core>& seat, wl_resource* keyboard);
void add_pointer(const std::shared_ptr<Seat::Core>& seat, wl_resource* pointer);

}  // namespace detail

}  // namespace velmora::wayland
