// A Wayland client for the compositor's tests: one window that asks for the window
// decorations, an anchor, an export and an activation, writing what it hears to a file.
// Connects to $WAYLAND_DISPLAY; arguments: <output file> <how it activates>, where
//   launched     uses the token in $XDG_ACTIVATION_TOKEN
//   own-token    asks for a token naming no input and uses that
//   key-token    waits for a key press and asks for a token naming it
// Lines written: "decoration <mode>" for each decoration configure, "handle <handle>",
// "token-from-env <token>", "waiting for a key" and "drawn"; then it stays until the
// compositor goes.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "velmora-anchor-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"
#include "client_common.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

// State that every listener reaches through its user data: bound globals, the pending configure
// serial, the serial of a key press and the activation token.
struct Client {
    FILE* out = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;
    xdg_activation_v1* activation = nullptr;
    velmora_anchor_manager_v1* anchors = nullptr;
    zxdg_exporter_v2* exporter = nullptr;
    wl_seat* seat = nullptr;
    // Empty until a key is pressed; whether it holds a serial decides if the token request names
    // an input.
    std::optional<uint32_t> key_press;
    uint32_t configure_serial = 0;
    bool configured = false;
    std::string token;
};

// Exits with status 2 so a test can tell a setup failure from a normal end.
[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "activation-client: %s\n", why);
    std::exit(2);
}

// Interface names are compared as strings with no else, so each announcement runs every check;
// wl_seat is asked at version 5 and xdg_wm_base at 2.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& c = *static_cast<Client*>(data);
    const std::string seen = interface;
    if (seen == "wl_compositor") c.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 4);
    if (seen == "wl_shm") c.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
    if (seen == "xdg_wm_base") c.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 2);
    if (seen == "zxdg_decoration_manager_v1")
        c.decorations = bind<zxdg_decoration_manager_v1>(registry, name, zxdg_decoration_manager_v1_interface, 1);
    if (seen == "xdg_activation_v1")
        c.activation = bind<xdg_activation_v1>(registry, name, xdg_activation_v1_interface, 1);
    if (seen == "velmora_anchor_manager_v1")
        c.anchors = bind<velmora_anchor_manager_v1>(registry, name, velmora_anchor_manager_v1_interface, 1);
    if (seen == "wl_seat") c.seat = bind<wl_seat>(registry, name, wl_seat_interface, 5);
    if (seen == "zxdg_exporter_v2") c.exporter = bind<zxdg_exporter_v2>(registry, name, zxdg_exporter_v2_interface, 1);
}

// Removals are ignored through client_common's global_remove.
const wl_registry_listener registry_listener = {global, global_remove};

const xdg_surface_listener surface_listener = {
    .configure =
        [](void* data, xdg_surface*, uint32_t serial) {
            auto& c = *static_cast<Client*>(data);
            c.configure_serial = serial;
            c.configured = true;
        },
};

const xdg_toplevel_listener toplevel_listener = {
    .configure = [](void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {},
    .close = [](void*, xdg_toplevel*) {},
};

// Prints the mode number of every decoration configure, showing what the compositor chose after
// the client-side request.
const zxdg_toplevel_decoration_v1_listener decoration_listener = {
    .configure = [](void* data, zxdg_toplevel_decoration_v1*,
                    uint32_t mode) { std::fprintf(static_cast<Client*>(data)->out, "decoration %u\n", mode); },
};

// The handle comes asynchronously and is printed whenever the event is dispatched, here during a
// later roundtrip.
const zxdg_exported_v2_listener exported_listener = {
    .handle = [](void* data, zxdg_exported_v2*,
                 const char* handle) { std::fprintf(static_cast<Client*>(data)->out, "handle %s\n", handle); },
};

// Stores the token given by the compositor; main reads it right after its roundtrip.
const xdg_activation_token_v1_listener token_listener = {
    .done = [](void* data, xdg_activation_token_v1*, const char* token) { static_cast<Client*>(data)->token = token; },
};

// The keymap descriptor is closed since no keymap is used, and only presses store a serial;
// releases are ignored.
const wl_keyboard_listener keyboard_listener = {
    .keymap = [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); },
    .enter = [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
    .key =
        [](void* data, wl_keyboard*, uint32_t serial, uint32_t, uint32_t, uint32_t state) {
            if (state == WL_KEYBOARD_KEY_STATE_PRESSED) static_cast<Client*>(data)->key_press = serial;
        },
    .modifiers = [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, int32_t, int32_t) {},
};

// Gives a zero-filled buffer, since no fill is passed, and exits instead of returning null.
wl_buffer* a_buffer(wl_shm* shm, int32_t width, int32_t height) {
    wl_buffer* buffer = shm_buffer(shm, width, height);
    if (buffer == nullptr) die("no memory file");
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly two arguments are accepted: the output file and the mode.
    if (argc != 3) die("usage: activation-client <output file> launched|own-token|key-token");
    Client c;
    c.out = std::fopen(argv[1], "w");
    if (c.out == nullptr) die("cannot write the output file");
    // Line buffering writes each line as soon as it ends, so a test can read the file while the
    // client still runs.
    std::setvbuf(c.out, nullptr, _IOLBF, 0);
    const std::string how = argv[2];

    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) die("cannot connect");
    // read_globals ends with a roundtrip, so every global is bound before the check below.
    read_globals(display, &registry_listener, &c);
    if (!c.compositor || !c.shm || !c.wm_base || !c.decorations || !c.activation || !c.anchors || !c.exporter ||
        !c.seat)
        die("a global is missing");
    // The keyboard listener is added before any window exists, so a press in key-token mode is not
    // missed.
    wl_keyboard_add_listener(wl_seat_get_keyboard(c.seat), &keyboard_listener, &c);
    xdg_wm_base_add_listener(c.wm_base, &pong_listener, &c);

    wl_surface* surface = wl_compositor_create_surface(c.compositor);
    const auto [xdg, toplevel] = as_toplevel(c.wm_base, surface, &surface_listener, &toplevel_listener, &c);
    // The decoration mode and the anchor are both set before the first commit, so they are part of
    // the first state the compositor sees.
    auto* decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(c.decorations, toplevel);
    zxdg_toplevel_decoration_v1_add_listener(decoration, &decoration_listener, &c);
    zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
    auto* anchor = velmora_anchor_manager_v1_get_toplevel_anchor(c.anchors, toplevel);
    velmora_toplevel_anchor_v1_set_anchor(anchor, "dock:left");
    wl_surface_commit(surface);
    // Dispatches until the first configure arrives; a buffer may not be attached before the ack.
    while (!c.configured)
        if (wl_display_dispatch(display) < 0) die("the compositor went before the first configure");

    // Acking, attaching a 64 × 48 buffer and committing maps the window.
    xdg_surface_ack_configure(xdg, c.configure_serial);
    wl_surface_attach(surface, a_buffer(c.shm, 64, 48), 0, 0);
    wl_surface_damage(surface, 0, 0, 64, 48);
    wl_surface_commit(surface);

    // The window is exported only once it has content.
    zxdg_exported_v2* exported = zxdg_exporter_v2_export_toplevel(c.exporter, surface);
    zxdg_exported_v2_add_listener(exported, &exported_listener, &c);

    if (how == "launched") {
        const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
        // An unset variable gives an empty token, which is still printed and passed to activate.
        c.token = token != nullptr ? token : "";
        std::fprintf(c.out, "token-from-env %s\n", c.token.c_str());
    } else {
        // In key-token mode the token request waits for a key press so it can name that press's
        // serial.
        if (how == "key-token") {
            std::fprintf(c.out, "waiting for a key\n");
            while (!c.key_press)
                if (wl_display_dispatch(display) < 0) die("the compositor went before a key came");
        }
        // In own-token mode key_press is empty, so no serial is set; the roundtrip makes the done
        // event fill c.token before it is used.
        xdg_activation_token_v1* asked = xdg_activation_v1_get_activation_token(c.activation);
        xdg_activation_token_v1_add_listener(asked, &token_listener, &c);
        if (c.key_press) xdg_activation_token_v1_set_serial(asked, *c.key_press, c.seat);
        xdg_activation_token_v1_commit(asked);
        wl_display_roundtrip(display);
        xdg_activation_token_v1_destroy(asked);
    }
    // The roundtrip lets the compositor handle the activation, and any handle event, before
    // "drawn" is written.
    xdg_activation_v1_activate(c.activation, c.token.c_str(), surface);
    wl_display_roundtrip(display);
    std::fprintf(c.out, "drawn\n");

    // Keeps the window alive until the connection fails, when the compositor goes.
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
