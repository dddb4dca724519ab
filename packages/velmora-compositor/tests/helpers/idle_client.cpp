// A Wayland client for the lock tests: one window that draws once, then holds the desktop
// awake with an idle inhibitor on its surface and prints "inhibiting". A line "release" on its
// standard input destroys the inhibitor ("released"); the end of its input ends it.
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_common.hpp"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

// State the listeners share through their user data: the bound globals and whether the first
// configure came.
struct Window {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    zwp_idle_inhibit_manager_v1* inhibits = nullptr;
    bool configured = false;
};

// Exits with status 2 to mark a setup failure.
[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "idle-client: %s\n", why);
    std::exit(2);
}

// An else-if chain, so each announcement binds at most one global.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& window = *static_cast<Window*>(data);
    if (is(interface, wl_compositor_interface))
        window.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 4);
    else if (is(interface, wl_shm_interface))
        window.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
    else if (is(interface, xdg_wm_base_interface))
        window.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 1);
    else if (is(interface, zwp_idle_inhibit_manager_v1_interface))
        window.inhibits =
            bind<zwp_idle_inhibit_manager_v1>(registry, name, zwp_idle_inhibit_manager_v1_interface, 1);
}
const wl_registry_listener registry_listener = {global, global_remove};

void toplevel_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};

// Acks inside the callback; main only waits for the configured flag before drawing.
void surface_configure(void* data, xdg_surface* surface, uint32_t serial) {
    auto& window = *static_cast<Window*>(data);
    window.configured = true;
    xdg_surface_ack_configure(surface, serial);
}
const xdg_surface_listener surface_listener = {surface_configure};

// Flushes each line so a test reading the pipe sees it at once.
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main() {
    Window window;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) die("no display");
    read_globals(display, &registry_listener, &window);
    if (!window.compositor || !window.shm || !window.wm_base || !window.inhibits) die("missing globals");
    // The pong listener ignores its data, so none is passed.
    xdg_wm_base_add_listener(window.wm_base, &pong_listener, nullptr);

    wl_surface* surface = wl_compositor_create_surface(window.compositor);
    xdg_toplevel* toplevel =
        as_toplevel(window.wm_base, surface, &surface_listener, &toplevel_listener, &window).toplevel;
    xdg_toplevel_set_title(toplevel, "idle-client");
    wl_surface_commit(surface);
    while (!window.configured)
        if (wl_display_dispatch(display) < 0) die("the display went away");
    // A zero-filled 100 × 80 buffer.
    wl_buffer* buffer = shm_buffer(window.shm, 100, 80);
    if (buffer == nullptr) die("no shared memory");
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, 100, 80);
    wl_surface_commit(surface);
    // The inhibitor is made on a surface that already has content; the roundtrip makes the
    // compositor handle it before "inhibiting" is printed.
    zwp_idle_inhibitor_v1* inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(window.inhibits, surface);
    wl_display_roundtrip(display);
    say("inhibiting");

    // Waits on both the display and standard input; the flush before each poll sends queued
    // requests so the client never waits with them unsent.
    pollfd ready[2] = {{.fd = wl_display_get_fd(display), .events = POLLIN}, {.fd = STDIN_FILENO, .events = POLLIN}};
    for (;;) {
        wl_display_flush(display);
        if (poll(ready, 2, -1) < 0) die("poll failed");
        if (ready[1].revents != 0) {
            char chunk[64];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            // End of input or a read error leaves the loop and disconnects.
            if (got <= 0) break;
            // Only the first 7 bytes are compared, so "release" followed by a newline matches;
            // clearing the pointer makes later "release" lines do nothing.
            if (inhibitor != nullptr && std::strncmp(chunk, "release", 7) == 0) {
                zwp_idle_inhibitor_v1_destroy(inhibitor);
                inhibitor = nullptr;
                wl_display_roundtrip(display);
                say("released");
            }
        }
        // Dispatches only when the display socket has data, so dispatching never blocks while
        // standard input waits.
        if (ready[0].revents != 0 && wl_display_dispatch(display) < 0) die("the display went away");
    }
    wl_display_disconnect(display);
    return 0;
}
