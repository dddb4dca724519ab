// A Wayland client for the compositor's tests: one window that draws once and prints
// "configure <width> <height>" for every configure of its toplevel, until its standard input
// ends. With "silent" it answers only its first configure; with "fullscreen" it asks to be
// fullscreen on the first wl_output once it drew, and prints "asked"; with "inhibit" it holds
// the desktop awake with an idle inhibitor on its surface once it drew and prints
// "inhibiting", and a line "release" on its input destroys the inhibitor ("released"); with "states" it binds
// xdg-shell at version 6 and follows each configure with "suspended" or "awake"; with "grey" it
// draws every byte 0x80 and prints "drew" once the compositor has its frame; "grey-when-told"
// is "grey" that draws only once a line comes on its input.
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "client_common.hpp"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

struct Window {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_output* output = nullptr;
    zwp_idle_inhibit_manager_v1* inhibits = nullptr;
    bool silent = false;
    bool states = false;
    int configures = 0;
    bool configured = false;
};

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "window-client: %s\n", why);
    std::exit(2);
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& window = *static_cast<Window*>(data);
    if (is(interface, wl_compositor_interface))
        window.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 4);
    else if (is(interface, wl_shm_interface))
        window.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
    else if (is(interface, xdg_wm_base_interface))
        window.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, window.states ? 6 : 1);
    else if (is(interface, wl_output_interface) && window.output == nullptr)
        window.output = bind<wl_output>(registry, name, wl_output_interface, 1);
    else if (is(interface, zwp_idle_inhibit_manager_v1_interface))
        window.inhibits = bind<zwp_idle_inhibit_manager_v1>(registry, name, zwp_idle_inhibit_manager_v1_interface, 1);
}
const wl_registry_listener registry_listener = {global, global_remove};

void toplevel_configure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
    std::printf("configure %d %d\n", width, height);
    if (static_cast<Window*>(data)->states) {
        bool suspended = false;
        for (std::size_t i = 0; i + sizeof(uint32_t) <= states->size; i += sizeof(uint32_t)) {
            uint32_t state = 0;
            std::memcpy(&state, static_cast<const char*>(states->data) + i, sizeof state);
            suspended = suspended || state == XDG_TOPLEVEL_STATE_SUSPENDED;
        }
        std::printf("%s\n", suspended ? "suspended" : "awake");
    }
    std::fflush(stdout);
}
void toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener toplevel_listener = {
    .configure = toplevel_configure,
    .close = toplevel_close,
    .configure_bounds = [](void*, xdg_toplevel*, int32_t, int32_t) {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
};

void surface_configure(void* data, xdg_surface* surface, uint32_t serial) {
    auto& window = *static_cast<Window*>(data);
    window.configured = true;
    if (window.silent && window.configures++ > 0) return;
    xdg_surface_ack_configure(surface, serial);
}
const xdg_surface_listener surface_listener = {surface_configure};

// Answers the compositor until something comes on the input: what came, or nothing once the
// input ended.
std::optional<std::string> next_input(wl_display* display) {
    pollfd ready[2] = {{.fd = wl_display_get_fd(display), .events = POLLIN}, {.fd = STDIN_FILENO, .events = POLLIN}};
    for (;;) {
        wl_display_flush(display);
        if (poll(ready, 2, -1) < 0) die("poll failed");
        if (ready[1].revents != 0) {
            char chunk[64];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            return std::string(chunk, static_cast<std::size_t>(got));
        }
        if (ready[0].revents != 0 && wl_display_dispatch(display) < 0) die("the display went away");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Window window;
    const char* mode = argc > 1 ? argv[1] : "";
    window.silent = std::strcmp(mode, "silent") == 0;
    window.states = std::strcmp(mode, "states") == 0;
    const bool fullscreen = std::strcmp(mode, "fullscreen") == 0;
    const bool inhibit = std::strcmp(mode, "inhibit") == 0;
    const bool when_told = std::strcmp(mode, "grey-when-told") == 0;
    const bool grey = when_told || std::strcmp(mode, "grey") == 0;

    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) die("no display");
    read_globals(display, &registry_listener, &window);
    if (!window.compositor || !window.shm || !window.wm_base || (fullscreen && !window.output) ||
        (inhibit && !window.inhibits))
        die("missing globals");
    xdg_wm_base_add_listener(window.wm_base, &pong_listener, nullptr);

    wl_surface* surface = wl_compositor_create_surface(window.compositor);
    xdg_toplevel* toplevel =
        as_toplevel(window.wm_base, surface, &surface_listener, &toplevel_listener, &window).toplevel;
    xdg_toplevel_set_title(toplevel, "window-client");
    wl_surface_commit(surface);
    while (!window.configured)
        if (wl_display_dispatch(display) < 0) die("the display went away");
    if (when_told && !next_input(display)) die("the input ended before the line");
    wl_buffer* buffer = shm_buffer(window.shm, 100, 80, grey ? 0x80 : -1);
    if (buffer == nullptr) die("no shared memory");
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, 100, 80);
    wl_surface_commit(surface);
    wl_display_roundtrip(display);
    if (grey) {
        std::printf("drew\n");
        std::fflush(stdout);
    }
    if (fullscreen) {
        xdg_toplevel_set_fullscreen(toplevel, window.output);
        wl_display_roundtrip(display);
        std::printf("asked\n");
        std::fflush(stdout);
    }
    zwp_idle_inhibitor_v1* inhibitor = nullptr;
    if (inhibit) {
        inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(window.inhibits, surface);
        wl_display_roundtrip(display);
        std::printf("inhibiting\n");
        std::fflush(stdout);
    }

    while (const auto input = next_input(display)) {
        if (inhibitor != nullptr && input->starts_with("release")) {
            zwp_idle_inhibitor_v1_destroy(inhibitor);
            inhibitor = nullptr;
            wl_display_roundtrip(display);
            std::printf("released\n");
            std::fflush(stdout);
        }
    }
    wl_display_disconnect(display);
    return 0;
}
