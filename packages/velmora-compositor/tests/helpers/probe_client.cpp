// A Wayland client for the compositor's tests: it binds the seat's keyboard and every output,
// opens one xdg toplevel of 64 by 64 pixels with a wp_fractional_scale_v1, and prints what it
// is told, one line each, until the compositor hangs up or it is killed:
//   keymap AD06=<keysym>    a wl_keyboard.keymap, by the first symbol of the key right of T
//   output <name>           a wl_output's name
//   enter <name> / leave <name>
//   preferred_scale <n>     in 120ths
//   configure <w> <h>
// Its first argument, when given, is the toplevel's app id.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fractional-scale-v1-client-protocol.h"
#include "client_common.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

// The toplevel's buffer is this many pixels on each side; it stays that size whatever width and
// height a configure asks for, and no buffer scale is set.
constexpr int side = 64;

// Every listener gets this struct as its data pointer. The outputs map fills only as name events
// arrive, and buffer is created on the first configure and reused on each later one.
struct Probe {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wp_fractional_scale_manager_v1* fractional = nullptr;
    std::map<wl_output*, std::string> outputs;
    wl_surface* surface = nullptr;
    wl_buffer* buffer = nullptr;
};

// Flushing after each line lets a test reading from a pipe see each event as it happens, because
// stdout to a pipe is otherwise fully buffered.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The first symbol of the key right of T (Y in one layout, Z in another), which tells
// layouts apart: "AD06=y".
std::string symbols_of(const char* text, std::size_t size) {
    // strnlen cuts the text at size, so a mapping with no terminating NUL is still read only
    // within its bounds. For "key <AD06> { [ y, Y ] };", open lands on '[', from on 'y' and to on
    // ',', giving "AD06=y".
    const std::string keymap(text, strnlen(text, size));
    const std::size_t key = keymap.find("key <AD06>");
    // A missing key carries npos into open, so the one check below answers "AD06=?" both when the
    // key is absent and when its bracket is.
    const std::size_t open = key == std::string::npos ? key : keymap.find('[', key);
    if (open == std::string::npos) return "AD06=?";
    const std::size_t from = keymap.find_first_not_of(" \t", open + 1);
    const std::size_t to = keymap.find_first_of(" \t,]", from);
    return "AD06=" + keymap.substr(from, to - from);
}

// The descriptor can be closed straight after mmap, since the mapping stays valid without it. Each
// keymap event the compositor sends adds another line.
void keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t size) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        say("keymap unmappable");
        return;
    }
    say("keymap " + symbols_of(static_cast<const char*>(mapped), size));
    munmap(mapped, size);
}
// These handlers do nothing, but each slot needs a function. The seat is bound at version 5, so
// repeat_info can arrive.
void keyboard_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboard_leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboard_listener = {keymap, keyboard_enter, keyboard_leave, key, modifiers, repeat_info};

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void output_mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
// The name event exists only from wl_output version 4, which is why global skips older outputs. A
// repeated name for the same output overwrites its entry and prints again.
void output_name(void* data, wl_output* output, const char* name) {
    static_cast<Probe*>(data)->outputs[output] = name;
    say(std::string("output ") + name);
}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener output_listener = {output_geometry, output_mode,  output_done,
                                            output_scale,    output_name, output_description};

// Gives "?" for an output whose name has not arrived yet or that was never bound.
std::string name_of(Probe& probe, wl_output* output) {
    const auto found = probe.outputs.find(output);
    return found == probe.outputs.end() ? "?" : found->second;
}
void surface_enter(void* data, wl_surface*, wl_output* output) {
    say("enter " + name_of(*static_cast<Probe*>(data), output));
}
void surface_leave(void* data, wl_surface*, wl_output* output) {
    say("leave " + name_of(*static_cast<Probe*>(data), output));
}
const wl_surface_listener surface_listener = {surface_enter, surface_leave};

// The scale is in 120ths, so 180 means 1.5 and 120 means 1.
void preferred_scale(void*, wp_fractional_scale_v1*, uint32_t scale) { say("preferred_scale " + std::to_string(scale)); }
const wp_fractional_scale_v1_listener fractional_listener = {preferred_scale};


// The ack comes before the commit, so the commit answers this configure. The same buffer is
// attached and damaged again on every configure.
void surface_configure(void* data, xdg_surface* xdg, uint32_t serial) {
    auto& probe = *static_cast<Probe*>(data);
    xdg_surface_ack_configure(xdg, serial);
    if (probe.buffer == nullptr) probe.buffer = shm_buffer(probe.shm, side, side, 0xff);
    wl_surface_attach(probe.surface, probe.buffer, 0, 0);
    wl_surface_damage(probe.surface, 0, 0, side, side);
    wl_surface_commit(probe.surface);
}
const xdg_surface_listener xdg_surface_listener_ = {surface_configure};

// Width and height of 0 leave the size to the client, as xdg-shell defines.
void toplevel_configure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    say("configure " + std::to_string(width) + " " + std::to_string(height));
}
void toplevel_close(void*, xdg_toplevel*) {}
void toplevel_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close, toplevel_bounds,
                                                 toplevel_capabilities};

// Only compositor, shm, wm_base, seat and fractional are required by main. Outputs are optional,
// and with none bound every enter and leave prints "?".
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto& probe = *static_cast<Probe*>(data);
    if (is(interface, wl_compositor_interface)) {
        probe.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 4);
    } else if (is(interface, wl_shm_interface)) {
        probe.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
    } else if (is(interface, xdg_wm_base_interface)) {
        probe.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 4);
        // The listener is added at bind time so pings that arrive during read_globals are already
        // answered.
        xdg_wm_base_add_listener(probe.wm_base, &pong_listener, &probe);
    } else if (is(interface, wl_seat_interface)) {
        probe.seat = bind<wl_seat>(registry, name, wl_seat_interface, 5);
    } else if (is(interface, wp_fractional_scale_manager_v1_interface)) {
        probe.fractional = bind<wp_fractional_scale_manager_v1>(registry, name, wp_fractional_scale_manager_v1_interface, 1);
    } else if (is(interface, wl_output_interface) && version >= 4) {
        // The output proxy is not kept anywhere else; it becomes a key in probe.outputs once its
        // name event arrives.
        auto* output = bind<wl_output>(registry, name, wl_output_interface, 4);
        wl_output_add_listener(output, &output_listener, &probe);
    }
}
const wl_registry_listener registry_listener = {global, global_remove};

}  // namespace

int main(int argc, char** argv) {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "probe-client: no display\n");
        return 2;
    }
    Probe probe;
    read_globals(display, &registry_listener, &probe);
    if (probe.compositor == nullptr || probe.shm == nullptr || probe.wm_base == nullptr || probe.seat == nullptr ||
        probe.fractional == nullptr) {
        std::fprintf(stderr, "probe-client: a global is missing\n");
        return 2;
    }
    wl_display_roundtrip(display);  // the outputs' names before any enter

    probe.keyboard = wl_seat_get_keyboard(probe.seat);
    wl_keyboard_add_listener(probe.keyboard, &keyboard_listener, &probe);

    // probe.surface must be set before as_toplevel, because surface_configure reads it from probe.
    probe.surface = wl_compositor_create_surface(probe.compositor);
    wl_surface_add_listener(probe.surface, &surface_listener, &probe);
    // Preferred-scale events for this surface go to preferred_scale, which prints them.
    wp_fractional_scale_v1* fractional = wp_fractional_scale_manager_v1_get_fractional_scale(probe.fractional, probe.surface);
    wp_fractional_scale_v1_add_listener(fractional, &fractional_listener, &probe);
    xdg_toplevel* toplevel =
        as_toplevel(probe.wm_base, probe.surface, &xdg_surface_listener_, &toplevel_listener, &probe).toplevel;
    if (argc > 1) xdg_toplevel_set_app_id(toplevel, argv[1]);
    // This first commit carries no buffer and asks for the first configure; a buffer is attached
    // only in surface_configure.
    wl_surface_commit(probe.surface);
    say("ready");

    // Dispatch returns -1 when the connection fails or the compositor hangs up; the exit status is
    // 0 either way.
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
