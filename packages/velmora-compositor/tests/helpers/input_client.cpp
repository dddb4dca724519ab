// A Wayland client for the compositor's input tests: one xdg toplevel of 200 × 150 that
// writes one line per event its keyboard and pointer get, flushed at once, until the
// compositor hangs up or it is killed. Options:
//   --geometry X Y   sets the window geometry to start at (X, Y) of the surface
//   --inhibit        asks for a keyboard-shortcuts inhibitor on its surface once it drew
//   --inhibit-early  asks for it before the surface becomes a toplevel
//   --shape N        sets cursor shape N through wp_cursor_shape_v1 at every pointer enter
//   --menu           opens a 50 × 50 menu grabbing with the first button press in the window
//   --selections     follows the clipboard through a wl_data_device
// Lines: "configure <states>", "keyboard enter <keys>", "keyboard leave", "key <code>
// <state> <monotonic ns>", "modifiers <depressed> <latched> <locked> <group>", "pointer
// enter <x> <y>", "pointer leave", "motion <x> <y>", "button <code> <state>", "axis_source
// <source>", "axis <axis> <value>", "axis_value120 <axis> <steps>", "frame", "inhibitor
// active", "inhibitor inactive", "drawn", "selection <types>" (or "selection none"), and
// for a menu "keyboard enter menu", "menu drawn" and "popup_done".
#include <errno.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cursor-shape-v1-client-protocol.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "client_common.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

// Size of the window's buffer, and the base from which the geometry option subtracts its offset.
constexpr int width = 200;
constexpr int height = 150;

// State all listeners share through their user data: bound globals, the window's objects, the
// options from the command line and the menu's state.
struct Client {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wp_cursor_shape_manager_v1* shapes = nullptr;
    zwp_keyboard_shortcuts_inhibit_manager_v1* inhibits = nullptr;
    wl_data_device_manager* data_devices = nullptr;

    wl_surface* surface = nullptr;
    xdg_surface* shell_surface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wp_cursor_shape_device_v1* shape_device = nullptr;
    // Set by the first configure; later configures only ack and commit.
    bool drawn = false;

    int geometry_x = 0;
    int geometry_y = 0;
    bool geometry = false;
    bool inhibit = false;
    bool inhibit_early = false;
    uint32_t shape = 0;
    bool selections = false;
    // The current selection offer, freed when a newer selection replaces it.
    wl_data_offer* selection = nullptr;

    bool menu = false;
    // Stays set once the menu is opened, which keeps later presses from opening another.
    wl_surface* menu_surface = nullptr;
    xdg_surface* menu_shell_surface = nullptr;
    bool menu_drawn = false;
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Formats with %g, so 12.5 gives "12.5" and 100.0 gives "100".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Seconds times 10^9 plus nanoseconds; 2 s and 5 ns give 2000000005.
uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "input-client: %s\n", why);
    std::exit(2);
}

// Every byte 0xff, and exits rather than return null.
wl_buffer* white_buffer(wl_shm* shm, int across, int down) {
    wl_buffer* buffer = shm_buffer(shm, across, down, 0xff);
    if (buffer == nullptr) die("no shared memory");
    return buffer;
}

// Keyboard.

void keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
// The menu surface gets its own line; otherwise the held keys are listed, so keys 30 and 42 give
// "keyboard enter [30,42]" and none give "keyboard enter []".
void keyboard_enter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array* keys) {
    if (surface != nullptr && surface == static_cast<Client*>(data)->menu_surface) return say("keyboard enter menu");
    std::string text = "keyboard enter [";
    const auto* code = static_cast<const uint32_t*>(keys->data);
    for (size_t i = 0; i < keys->size / sizeof(uint32_t); ++i) text += (i ? "," : "") + std::to_string(code[i]);
    say(text + "]");
}
void keyboard_leave(void*, wl_keyboard*, uint32_t, wl_surface*) { say("keyboard leave"); }
// The timestamp is taken when this client handles the event; the event's own time is ignored.
void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t code, uint32_t state) {
    const uint64_t at = monotonic_ns();
    say("key " + std::to_string(code) + " " + std::to_string(state) + " " + std::to_string(at));
}
void modifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
    say("modifiers " + std::to_string(depressed) + " " + std::to_string(latched) + " " + std::to_string(locked) + " " +
        std::to_string(group));
}
void repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboard_listener = {keymap, keyboard_enter, keyboard_leave, key, modifiers, repeat_info};

// Pointer.

void pointer_enter(void* data, wl_pointer*, uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    // The shape is set again on each enter with that enter's serial; shape_device exists only when
    // --shape gave a nonzero shape.
    auto& client = *static_cast<Client*>(data);
    say("pointer enter " + number(wl_fixed_to_double(x)) + " " + number(wl_fixed_to_double(y)));
    if (client.shape_device != nullptr) wp_cursor_shape_device_v1_set_shape(client.shape_device, serial, client.shape);
}
void pointer_leave(void*, wl_pointer*, uint32_t, wl_surface*) { say("pointer leave"); }
void motion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    say("motion " + number(wl_fixed_to_double(x)) + " " + number(wl_fixed_to_double(y)));
}
// Declared ahead because button opens the menu, but the menu's listeners come later.
void open_the_menu(Client& client, uint32_t serial);

// The menu opens only with --menu, on a press, and only while no menu surface exists; the press
// serial is the one the popup grab needs.
void button(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t code, uint32_t state) {
    say("button " + std::to_string(code) + " " + std::to_string(state));
    auto& client = *static_cast<Client*>(data);
    if (client.menu && client.menu_surface == nullptr && state == WL_POINTER_BUTTON_STATE_PRESSED)
        open_the_menu(client, serial);
}
void axis(void*, wl_pointer*, uint32_t, uint32_t which, wl_fixed_t value) {
    say("axis " + std::to_string(which) + " " + number(wl_fixed_to_double(value)));
}
void frame(void*, wl_pointer*) { say("frame"); }
void axis_source(void*, wl_pointer*, uint32_t source) { say("axis_source " + std::to_string(source)); }
void axis_stop(void*, wl_pointer*, uint32_t, uint32_t which) { say("axis_stop " + std::to_string(which)); }
void axis_discrete(void*, wl_pointer*, uint32_t which, int32_t steps) {
    say("axis_discrete " + std::to_string(which) + " " + std::to_string(steps));
}
void axis_value120(void*, wl_pointer*, uint32_t which, int32_t steps) {
    say("axis_value120 " + std::to_string(which) + " " + std::to_string(steps));
}
// Entries are matched by position, so their order must follow the listener struct.
const wl_pointer_listener pointer_listener = {pointer_enter, pointer_leave, motion,        button,       axis,
                                              frame,         axis_source,   axis_stop,     axis_discrete, axis_value120};

// Shell.

void inhibitor_active(void*, zwp_keyboard_shortcuts_inhibitor_v1*) { say("inhibitor active"); }
void inhibitor_inactive(void*, zwp_keyboard_shortcuts_inhibitor_v1*) { say("inhibitor inactive"); }
const zwp_keyboard_shortcuts_inhibitor_v1_listener inhibitor_listener = {inhibitor_active, inhibitor_inactive};

// The inhibitor is not kept; only its active and inactive events are reported.
void inhibit(Client& client) {
    auto* inhibitor =
        zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(client.inhibits, client.surface, client.seat);
    zwp_keyboard_shortcuts_inhibitor_v1_add_listener(inhibitor, &inhibitor_listener, &client);
}



// Acks first; after the first configure it only commits, while the first one also draws.
void surface_configure(void* data, xdg_surface* shell_surface, uint32_t serial) {
    auto& client = *static_cast<Client*>(data);
    xdg_surface_ack_configure(shell_surface, serial);
    if (client.drawn) {
        wl_surface_commit(client.surface);
        return;
    }
    client.drawn = true;
    // With --geometry 10 20 the window geometry starts at (10, 20) and is 190 × 130, the rest of
    // the 200 × 150 surface.
    if (client.geometry)
        xdg_surface_set_window_geometry(shell_surface, client.geometry_x, client.geometry_y, width - client.geometry_x,
                                        height - client.geometry_y);
    wl_surface_attach(client.surface, white_buffer(client.shm, width, height), 0, 0);
    wl_surface_damage(client.surface, 0, 0, width, height);
    wl_surface_commit(client.surface);
    say("drawn");
    // With --inhibit the request follows the first committed buffer; --inhibit-early asks before
    // the surface has a role.
    if (client.inhibit) inhibit(client);
}
const xdg_surface_listener surface_listener = {surface_configure};

// The states are printed as their numbers, such as "configure [1,4]", or "configure []" with none.
void toplevel_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array* states) {
    std::string text = "configure [";
    const auto* state = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) text += (i ? "," : "") + std::to_string(state[i]);
    say(text + "]");
}
void toplevel_close(void*, xdg_toplevel*) { say("close"); }
// Bounds and capabilities are ignored.
void configure_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void wm_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close, configure_bounds, wm_capabilities};

// Selections: each offer keeps its types in its user data.

void offer_type(void* data, wl_data_offer*, const char* mime_type) {
    // Each offered type is appended to the vector held in the offer's user data.
    static_cast<std::vector<std::string>*>(data)->push_back(mime_type);
}
void offer_source_actions(void*, wl_data_offer*, uint32_t) {}
void offer_action(void*, wl_data_offer*, uint32_t) {}
const wl_data_offer_listener offer_listener = {offer_type, offer_source_actions, offer_action};

// Frees the vector made in data_offer, then destroys the proxy; both go together.
void forget_offer(wl_data_offer* offer) {
    delete static_cast<std::vector<std::string>*>(wl_data_offer_get_user_data(offer));
    wl_data_offer_destroy(offer);
}

// Each new offer gets a new vector that lives until forget_offer.
void data_offer(void*, wl_data_device*, wl_data_offer* offer) {
    wl_data_offer_add_listener(offer, &offer_listener, new std::vector<std::string>());
}
// Drag offers are freed at once, since only the selection is followed.
void data_enter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer) {
    if (offer != nullptr) forget_offer(offer);
}
void data_leave(void*, wl_data_device*) {}
void data_motion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void data_drop(void*, wl_data_device*) {}
// The previous offer is freed before it is replaced; no offer prints "selection none", otherwise
// the types in the order offered, such as "selection text/plain".
void data_selection(void* data, wl_data_device*, wl_data_offer* offer) {
    auto& client = *static_cast<Client*>(data);
    if (client.selection != nullptr) forget_offer(client.selection);
    client.selection = offer;
    if (offer == nullptr) return say("selection none");
    std::string line = "selection";
    for (const std::string& type : *static_cast<std::vector<std::string>*>(wl_data_offer_get_user_data(offer)))
        line += " " + type;
    say(line);
}
const wl_data_device_listener data_device_listener = {data_offer, data_enter, data_leave, data_motion, data_drop,
                                                      data_selection};

// The first configure attaches a white 50 × 50 buffer; every configure is acked and committed.
void menu_configure(void* data, xdg_surface* shell_surface, uint32_t serial) {
    auto& client = *static_cast<Client*>(data);
    xdg_surface_ack_configure(shell_surface, serial);
    if (!client.menu_drawn) {
        client.menu_drawn = true;
        wl_surface_attach(client.menu_surface, white_buffer(client.shm, 50, 50), 0, 0);
        say("menu drawn");
    }
    wl_surface_commit(client.menu_surface);
}
const xdg_surface_listener menu_surface_listener = {menu_configure};

void popup_configure(void*, xdg_popup*, int32_t, int32_t, int32_t, int32_t) {}
void popup_done(void*, xdg_popup*) { say("popup_done"); }
void repositioned(void*, xdg_popup*, uint32_t) {}
const xdg_popup_listener popup_listener = {popup_configure, popup_done, repositioned};

// A 50 × 50 popup anchored to a 1 × 1 point at (10, 10) of the window; the positioner is destroyed
// after get_popup, and the grab is asked before the popup's first commit.
void open_the_menu(Client& client, uint32_t serial) {
    client.menu_surface = wl_compositor_create_surface(client.compositor);
    client.menu_shell_surface = xdg_wm_base_get_xdg_surface(client.wm_base, client.menu_surface);
    xdg_surface_add_listener(client.menu_shell_surface, &menu_surface_listener, &client);
    xdg_positioner* positioner = xdg_wm_base_create_positioner(client.wm_base);
    xdg_positioner_set_size(positioner, 50, 50);
    xdg_positioner_set_anchor_rect(positioner, 10, 10, 1, 1);
    xdg_popup* popup = xdg_surface_get_popup(client.menu_shell_surface, client.shell_surface, positioner);
    xdg_positioner_destroy(positioner);
    xdg_popup_add_listener(popup, &popup_listener, &client);
    xdg_popup_grab(popup, client.seat, serial);
    wl_surface_commit(client.menu_surface);
}

// Registry.

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto& client = *static_cast<Client*>(data);
    // Binds at the lower of the advertised and the highest version used, so a seat advertised at 9
    // binds at 8 and one at 5 binds at 5.
    const auto bind = [&](const wl_interface& wanted, uint32_t most) {
        return wl_registry_bind(registry, name, &wanted, version < most ? version : most);
    };
    if (is(interface, wl_compositor_interface))
        client.compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    else if (is(interface, wl_shm_interface))
        client.shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    else if (is(interface, wl_seat_interface) && client.seat == nullptr)
        client.seat = static_cast<wl_seat*>(bind(wl_seat_interface, 8));
    else if (is(interface, xdg_wm_base_interface))
        client.wm_base = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 5));
    else if (is(interface, wp_cursor_shape_manager_v1_interface))
        client.shapes = static_cast<wp_cursor_shape_manager_v1*>(bind(wp_cursor_shape_manager_v1_interface, 2));
    else if (is(interface, zwp_keyboard_shortcuts_inhibit_manager_v1_interface))
        client.inhibits = static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(
            bind(zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
    else if (is(interface, wl_data_device_manager_interface))
        client.data_devices = static_cast<wl_data_device_manager*>(bind(wl_data_device_manager_interface, 3));
}
const wl_registry_listener registry_listener = {global, global_remove};

}  // namespace

// Options are read before connecting; --geometry without two values or --shape without one falls
// through to "unknown option".
int main(int argc, char** argv) {
    Client client;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--geometry" && i + 2 < argc) {
            client.geometry = true;
            client.geometry_x = std::atoi(argv[++i]);
            client.geometry_y = std::atoi(argv[++i]);
        } else if (option == "--menu") {
            client.menu = true;
        } else if (option == "--inhibit") {
            client.inhibit = true;
        } else if (option == "--inhibit-early") {
            client.inhibit_early = true;
        } else if (option == "--selections") {
            client.selections = true;
        } else if (option == "--shape" && i + 1 < argc) {
            client.shape = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else {
            die("unknown option");
        }
    }

    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) die("no display");
    read_globals(display, &registry_listener, &client);
    if (client.compositor == nullptr || client.shm == nullptr || client.seat == nullptr || client.wm_base == nullptr)
        die("missing globals");
    // A requested feature without its global ends the client instead of running without it.
    if (client.shape != 0 && client.shapes == nullptr) die("no cursor shapes");
    if ((client.inhibit || client.inhibit_early) && client.inhibits == nullptr) die("no shortcut inhibitors");

    xdg_wm_base_add_listener(client.wm_base, &pong_listener, &client);
    client.keyboard = wl_seat_get_keyboard(client.seat);
    wl_keyboard_add_listener(client.keyboard, &keyboard_listener, &client);
    client.pointer = wl_seat_get_pointer(client.seat);
    wl_pointer_add_listener(client.pointer, &pointer_listener, &client);
    // A data device is made only with --selections, so selection lines appear only then.
    if (client.selections) {
        if (client.data_devices == nullptr) die("no data devices");
        wl_data_device* device = wl_data_device_manager_get_data_device(client.data_devices, client.seat);
        wl_data_device_add_listener(device, &data_device_listener, &client);
    }
    if (client.shape != 0)
        client.shape_device = wp_cursor_shape_manager_v1_get_pointer(client.shapes, client.pointer);

    client.surface = wl_compositor_create_surface(client.compositor);
    // --inhibit-early asks before as_toplevel gives the surface a role.
    if (client.inhibit_early) inhibit(client);
    const Toplevel made = as_toplevel(client.wm_base, client.surface, &surface_listener, &toplevel_listener, &client);
    client.shell_surface = made.role;
    client.toplevel = made.toplevel;
    xdg_toplevel_set_title(client.toplevel, "input client");
    wl_surface_commit(client.surface);

    // Dispatches until the connection fails: the compositor hangs up or sends a protocol error.
    while (wl_display_dispatch(display) != -1) {
    }
    // On a protocol error prints "error <interface> <code>", with "?" when the interface is
    // unknown, so a test can see which object the compositor rejected.
    if (const int error = wl_display_get_error(display); error == EPROTO) {
        const wl_interface* where = nullptr;
        const uint32_t code = wl_display_get_protocol_error(display, &where, nullptr);
        say("error " + std::string(where != nullptr ? where->name : "?") + " " + std::to_string(code));
    }
    wl_display_disconnect(display);
    return 0;
}
