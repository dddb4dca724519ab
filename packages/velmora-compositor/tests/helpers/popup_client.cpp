// A Wayland client for the compositor's tests: a window "first" that draws, then (after a line
// on standard input, or its end) a menu on it anchored at <anchor-x> <anchor-y> of the window,
// grabbing with [grab-serial] when one is given, then a second window "second". It prints
// "configure <x> <y> <width> <height>" for the menu's first configure and "popup_done" when the
// menu is dismissed within a second of the second window drawing.
// With the single argument "bubble", the window's geometry starts at (5, 5) and a 40 × 30
// subsurface at (20, 30) draws, moves to (60, 30) and is unparented, a roundtrip after each.
// With "press", the menu opens at (10, 10) once a button is pressed in the window, grabbing
// with that press's serial, and is destroyed after a roundtrip; the keyboard's enters are
// printed as "keyboard first" and "keyboard menu".
// With "submenu", the menu opens at (190, 140) of the window after the line on standard input,
// and a menu of the menu at (140, 0) of it.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "client_common.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

struct Globals {
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_seat* seat = nullptr;
};

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "popup-client: %s\n", why);
    std::exit(2);
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    if (is(interface, wl_compositor_interface))
        globals.compositor = held(bind<wl_compositor>(registry, name, wl_compositor_interface, 4));
    else if (is(interface, wl_subcompositor_interface))
        globals.subcompositor =
            held(bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, 1));
    else if (is(interface, wl_shm_interface))
        globals.shm = held(bind<wl_shm>(registry, name, wl_shm_interface, 1));
    else if (is(interface, xdg_wm_base_interface))
        globals.wm_base = held(bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 3));
    else if (is(interface, wl_seat_interface))
        globals.seat = held(bind<wl_seat>(registry, name, wl_seat_interface, 1));
}

const wl_registry_listener registry_listener = {global, global_remove};

// An opaque buffer of this size, its memory gone once the compositor has it.
wl_buffer* buffer_of(wl_shm* shm, int32_t width, int32_t height) {
    wl_buffer* buffer = shm_buffer(shm, width, height, 0x80);
    if (buffer == nullptr) die("no shared memory");
    return held(buffer);
}

void roundtrip(wl_display* display) {
    if (wl_display_roundtrip(display) < 0) die("the compositor hung up");
}

struct Configured {
    uint32_t serial = 0;
    bool done = false;
};

const xdg_surface_listener surface_listener = {[](void* data, xdg_surface*, uint32_t serial) {
    auto& configured = *static_cast<Configured*>(data);
    configured.serial = serial;
    configured.done = true;
}};

// Waits for the surface's configure, acknowledges it and draws.
void draw_when_configured(wl_display* display, Globals& globals, wl_surface* surface, xdg_surface* xdg,
                          Configured& configured, int32_t width, int32_t height) {
    while (!configured.done)
        if (wl_display_dispatch(display) < 0) die("the compositor hung up");
    xdg_surface_ack_configure(xdg, configured.serial);
    wl_surface_attach(surface, buffer_of(globals.shm, width, height), 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
    roundtrip(display);
}

struct Window {
    wl_surface* surface = nullptr;
    xdg_surface* xdg = nullptr;
    Configured configured;
};

void open_window(wl_display* display, Globals& globals, Window& window, const char* title, bool inset = false) {
    if (window.surface == nullptr) window.surface = held(wl_compositor_create_surface(globals.compositor));
    const Toplevel made = as_toplevel(globals.wm_base, window.surface, &surface_listener, nullptr, &window.configured);
    window.xdg = held(made.role);
    xdg_toplevel* toplevel = held(made.toplevel);
    xdg_toplevel_set_title(toplevel, title);
    if (inset) xdg_surface_set_window_geometry(window.xdg, 5, 5, 190, 140);
    wl_surface_commit(window.surface);
    draw_when_configured(display, globals, window.surface, window.xdg, window.configured, 200, 150);
}

bool dismissed = false;

const xdg_popup_listener popup_listener = {
    .configure = [](void*, xdg_popup*, int32_t x, int32_t y, int32_t width,
                    int32_t height) { std::printf("configure %d %d %d %d\n", x, y, width, height); },
    .popup_done =
        [](void*, xdg_popup*) {
            dismissed = true;
            std::printf("popup_done\n");
        },
    .repositioned = [](void*, xdg_popup*, uint32_t) {},
};

// A menu on the window, placed by its anchor at (x, y) of the window and slid on screen.
xdg_popup* open_menu(wl_display* display, Globals& globals, Window& parent, Window& menu, int32_t x, int32_t y,
                     const uint32_t* grab) {
    xdg_positioner* positioner = xdg_wm_base_create_positioner(globals.wm_base);
    xdg_positioner_set_size(positioner, 150, 80);
    xdg_positioner_set_anchor_rect(positioner, x, y, 10, 10);
    xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_BOTTOM_RIGHT);
    xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
    xdg_positioner_set_constraint_adjustment(
        positioner, XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
    if (menu.surface == nullptr) menu.surface = held(wl_compositor_create_surface(globals.compositor));
    menu.xdg = held(xdg_wm_base_get_xdg_surface(globals.wm_base, menu.surface));
    xdg_surface_add_listener(menu.xdg, &surface_listener, &menu.configured);
    xdg_popup* popup = xdg_surface_get_popup(menu.xdg, parent.xdg, positioner);
    xdg_positioner_destroy(positioner);
    xdg_popup_add_listener(popup, &popup_listener, nullptr);
    if (grab != nullptr) xdg_popup_grab(popup, globals.seat, *grab);
    wl_surface_commit(menu.surface);
    draw_when_configured(display, globals, menu.surface, menu.xdg, menu.configured, 150, 80);
    std::printf("drawn menu\n");
    return popup;
}

std::map<wl_surface*, std::string> names;
std::optional<uint32_t> pressed;

const wl_pointer_listener pointer_listener = {
    .enter = [](void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {},
    .leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {},
    .motion = [](void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {},
    .button =
        [](void*, wl_pointer*, uint32_t serial, uint32_t, uint32_t, uint32_t state) {
            if (state == WL_POINTER_BUTTON_STATE_PRESSED) pressed = serial;
        },
    .axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
};

const wl_keyboard_listener keyboard_listener = {
    .keymap = [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); },
    .enter = [](void*, wl_keyboard*, uint32_t, wl_surface* surface,
                wl_array*) { std::printf("keyboard %s\n", names[surface].c_str()); },
    .leave = [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
    .key = [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    .modifiers = [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
};

// Dispatches what comes within `tenths` tenths of a second, or until the menu is dismissed.
void listen(wl_display* display, int tenths) {
    pollfd watched{wl_display_get_fd(display), POLLIN, 0};
    for (int waited = 0; waited < tenths && !dismissed; ++waited) {
        wl_display_flush(display);
        if (poll(&watched, 1, 100) > 0 && wl_display_dispatch(display) < 0) die("the compositor hung up");
    }
}

int press(wl_display* display, Globals& globals) {
    wl_pointer_add_listener(held(wl_seat_get_pointer(globals.seat)), &pointer_listener, nullptr);
    wl_keyboard_add_listener(held(wl_seat_get_keyboard(globals.seat)), &keyboard_listener, nullptr);
    // Surfaces are named before they can get the keyboard.
    Window window;
    window.surface = held(wl_compositor_create_surface(globals.compositor));
    names[window.surface] = "first";
    open_window(display, globals, window, "first");
    std::printf("drawn first\n");
    while (!pressed)
        if (wl_display_dispatch(display) < 0) die("the compositor hung up");
    Window menu;
    menu.surface = held(wl_compositor_create_surface(globals.compositor));
    names[menu.surface] = "menu";
    xdg_popup* popup = open_menu(display, globals, window, menu, 10, 10, &*pressed);
    xdg_popup_destroy(popup);
    roundtrip(display);
    listen(display, 3);
    disconnect(display);
    return 0;
}

int submenu(wl_display* display, Globals& globals) {
    Window window;
    open_window(display, globals, window, "first");
    std::printf("drawn first\n");
    char line[64];
    (void)!std::fgets(line, sizeof line, stdin);
    Window menu;
    held(open_menu(display, globals, window, menu, 190, 140, nullptr));
    Window inner;
    held(open_menu(display, globals, menu, inner, 140, 0, nullptr));
    disconnect(display);
    return 0;
}

int bubble(wl_display* display, Globals& globals) {
    Window window;
    open_window(display, globals, window, "first", true);
    wl_surface* surface = held(wl_compositor_create_surface(globals.compositor));
    wl_subsurface* subsurface = wl_subcompositor_get_subsurface(globals.subcompositor, surface, window.surface);
    wl_subsurface_set_position(subsurface, 20, 30);
    wl_surface_attach(surface, buffer_of(globals.shm, 40, 30), 0, 0);
    wl_surface_commit(surface);
    wl_surface_commit(window.surface);
    roundtrip(display);
    wl_subsurface_set_position(subsurface, 60, 30);
    wl_surface_commit(window.surface);
    roundtrip(display);
    wl_subsurface_destroy(subsurface);
    wl_surface_commit(surface);
    roundtrip(display);
    disconnect(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (argc < 3 && mode != "bubble" && mode != "press" && mode != "submenu")
        die("usage: velmora-popup-client <anchor-x> <anchor-y> [grab-serial] | bubble | press | submenu");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) die("cannot connect");
    Globals globals;
    read_globals(display, &registry_listener, &globals);
    if (!globals.compositor || !globals.subcompositor || !globals.shm || !globals.wm_base || !globals.seat)
        die("missing globals");
    xdg_wm_base_add_listener(globals.wm_base, &pong_listener, nullptr);
    if (mode == "bubble") return bubble(display, globals);
    if (mode == "press") return press(display, globals);
    if (mode == "submenu") return submenu(display, globals);

    Window first;
    open_window(display, globals, first, "first");
    std::printf("drawn first\n");
    char line[64];
    (void)!std::fgets(line, sizeof line, stdin);

    Window menu;
    const uint32_t grab = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
    held(open_menu(display, globals, first, menu, std::atoi(argv[1]), std::atoi(argv[2]), argc > 3 ? &grab : nullptr));

    Window second;
    open_window(display, globals, second, "second");
    std::printf("drawn second\n");

    listen(display, 10);
    disconnect(display);
    return 0;
}
