/*
 * Gives the seat tests a fixture and client-side recorders. keymap_text compiles a layout with
 * xkbcommon into keymap text. Keyboard and Pointer each wrap one device proxy taken from a bound
 * seat and register a static listener that turns every event into a log line, while keeping
 * serials and, for keyboards, the received keymap descriptors. SeatTest builds the server and a
 * LoopTasks for it, creates the seat and surface globals in SetUp, lets subclasses add globals in
 * prepare before the server starts, and stops the server in TearDown; on_seat runs code against
 * the seat on the loop thread.
 */
#pragma once
// A seat on a test display, and clients' keyboards and pointers that write down what they
// are sent.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "test_clients.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/seat.hpp"
#include "wl-seat-v9-client-protocol.h"

namespace velmora::wayland::testing {

// The text of a keymap xkb compiles for the layout.
inline std::string keymap_text(const char* layout) {
    // The context and keymap are freed by their unique_ptrs on every path out, including the throw
    // below.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    xkb_rule_names names{.rules = "", .model = "", .layout = layout, .variant = "", .options = ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    // A layout xkb cannot compile throws instead of yielding empty text, which fails the test that
    // asked for it.
    if (!keymap) throw std::runtime_error("xkb cannot compile the test keymap");
    // xkb_keymap_get_as_string returns malloc'd memory, hence std::free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                                     std::free);
    // The std::string is copied from the buffer before text frees it at scope exit.
    return text.get();
}

// Prints a wire fixed-point value with %g, so whole numbers lose their decimals: 5.0 prints as 5
// and -2.5 as -2.5, the forms the pointer logs compare against.
inline std::string fixed(wl_fixed_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", wl_fixed_to_double(value));
    return text;
}

// Renders a keyboard enter's key array as bracketed, comma-separated codes; the array size is in
// bytes, so 8 bytes holding 42 and 30 give [42,30], and an empty array gives [].
inline std::string keys_of(const wl_array* keys) {
    std::string text = "[";
    const auto* code = static_cast<const uint32_t*>(keys->data);
    for (size_t i = 0; i < keys->size / sizeof(uint32_t); ++i) text += (i ? "," : "") + std::to_string(code[i]);
    return text + "]";
}

// One keymap event as received; the default fd of -1 marks no descriptor.
struct ReceivedKeymap {
    uint32_t format = 0;
    int fd = -1;
    uint32_t size = 0;
};

// Records one client keyboard's events. The listener holds a pointer to this object, so copying
// and assignment are deleted, and the destructor destroys the proxy so no event reaches a Keyboard
// that is gone.
class Keyboard {
public:
    // Asks the seat for a keyboard and hooks the listener with this as its data.
    Keyboard(velmora_wl_seat* seat) : proxy_(velmora_wl_seat_get_keyboard(seat)) {
        velmora_wl_keyboard_add_listener(proxy_, &listener, this);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    ~Keyboard() {
        // Each keymap event handed over a descriptor the Keyboard owns, so every one is closed
        // here before the proxy goes.
        for (const ReceivedKeymap& keymap : keymaps) close(keymap.fd);
        velmora_wl_keyboard_destroy(proxy_);
    }

    velmora_wl_keyboard* proxy() const { return proxy_; }

    // One line per event: the event name followed by its arguments separated by spaces, e.g.
    // "repeat_info 25 200".
    EventLog log;
    std::vector<ReceivedKeymap> keymaps;
    // Of the latest enter or key.
    uint32_t serial = 0;
    // The serial of every key event in arrival order, unlike serial, which keeps only the latest.
    std::vector<uint32_t> key_serials;

private:
    // Turns the listener's data pointer back into the Keyboard passed in the constructor.
    static Keyboard& of(void* data) { return *static_cast<Keyboard*>(data); }
    static const velmora_wl_keyboard_listener listener;

    velmora_wl_keyboard* proxy_;
};

inline const velmora_wl_keyboard_listener Keyboard::listener = {
    .keymap =
        [](void* data, velmora_wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
            // The descriptor is kept rather than closed here; the destructor closes it, and tests
            // map it to read the keymap.
            of(data).keymaps.push_back({format, fd, size});
            of(data).log.push_back(line("keymap", format, size));
        },
    .enter =
        [](void* data, velmora_wl_keyboard*, uint32_t serial, wl_surface*, wl_array* keys) {
            of(data).serial = serial;
            // The surface is ignored; only the held keys are logged.
            of(data).log.push_back(line("enter", keys_of(keys)));
        },
    .leave = [](void* data, velmora_wl_keyboard*, uint32_t, wl_surface*) { of(data).log.push_back("leave"); },
    .key =
        [](void* data, velmora_wl_keyboard*, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
            // Both enter and key overwrite serial, so it names whichever of them came last.
            of(data).serial = serial;
            of(data).key_serials.push_back(serial);
            of(data).log.push_back(line("key", time, key, state));
        },
    .modifiers =
        [](void* data, velmora_wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
           uint32_t group) { of(data).log.push_back(line("modifiers", depressed, latched, locked, group)); },
    .repeat_info =
        [](void* data, velmora_wl_keyboard*, int32_t rate, int32_t delay) {
            of(data).log.push_back(line("repeat_info", rate, delay));
        },
};

// Records one client pointer's events in the same way as Keyboard, but with no descriptors to
// close.
class Pointer {
public:
    Pointer(velmora_wl_seat* seat) : proxy_(velmora_wl_seat_get_pointer(seat)) {
        velmora_wl_pointer_add_listener(proxy_, &listener, this);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    ~Pointer() { velmora_wl_pointer_destroy(proxy_); }

    velmora_wl_pointer* proxy() const { return proxy_; }

    EventLog log;
    // The serial of the latest enter, and those of the buttons.
    uint32_t enter_serial = 0;
    std::vector<uint32_t> button_serials;

private:
    static Pointer& of(void* data) { return *static_cast<Pointer*>(data); }
    // Appends one log line; every listener below logs through it.
    static void add(void* data, std::string event) { of(data).log.push_back(std::move(event)); }
    static const velmora_wl_pointer_listener listener;

    velmora_wl_pointer* proxy_;
};

inline const velmora_wl_pointer_listener Pointer::listener = {
    .enter =
        [](void* data, velmora_wl_pointer*, uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
            // Keeps the serial that set_cursor and set_shape requests must quote; x and y are
            // logged as the event carries them.
            of(data).enter_serial = serial;
            add(data, line("enter", fixed(x), fixed(y)));
        },
    .leave = [](void* data, velmora_wl_pointer*, uint32_t, wl_surface*) { add(data, "leave"); },
    .motion = [](void* data, velmora_wl_pointer*, uint32_t time, wl_fixed_t x,
                 wl_fixed_t y) { add(data, line("motion", time, fixed(x), fixed(y))); },
    .button =
        [](void* data, velmora_wl_pointer*, uint32_t serial, uint32_t time, uint32_t button, uint32_t state) {
            // Button serials are collected; apart from them, only the enter serial is kept.
            of(data).button_serials.push_back(serial);
            add(data, line("button", time, button, state));
        },
    .axis = [](void* data, velmora_wl_pointer*, uint32_t time, uint32_t axis,
               wl_fixed_t value) { add(data, line("axis", time, axis, fixed(value))); },
    .frame = [](void* data, velmora_wl_pointer*) { add(data, "frame"); },
    .axis_source = [](void* data, velmora_wl_pointer*, uint32_t source) { add(data, line("axis_source", source)); },
    .axis_stop = [](void* data, velmora_wl_pointer*, uint32_t time,
                    uint32_t axis) { add(data, line("axis_stop", time, axis)); },
    .axis_discrete = [](void* data, velmora_wl_pointer*, uint32_t axis,
                        int32_t discrete) { add(data, line("axis_discrete", axis, discrete)); },
    .axis_value120 = [](void* data, velmora_wl_pointer*, uint32_t axis,
                        int32_t value120) { add(data, line("axis_value120", axis, value120)); },
    .axis_relative_direction = [](void* data, velmora_wl_pointer*, uint32_t axis,
                                  uint32_t direction) { add(data, line("axis_relative_direction", axis, direction)); },
};

// A seat with the "us" keymap and the surface globals, on a running display.
class SeatTest : public ::testing::Test {
protected:
    // tasks is built from the server's display in the initializer, which works because server is
    // declared before tasks and so is constructed first.
    SeatTest() : tasks(server.display()) {}

    void SetUp() override {
        seat.emplace(made(Seat::create(server.display(), SeatSettings{.keymap = keymap_text("us")})));
        surfaces.emplace(compositor_global(server.display()));
        subsurfaces.emplace(subcompositor_global(server.display()));
        // prepare runs after the seat and both globals exist and before start, so globals added by
        // subclasses are in place before any client connects.
        prepare();
        server.start();
    }
    // More globals, before the display runs.
    virtual void prepare() {}
    void TearDown() override { server.stop(); }

    // Runs on the loop thread, where the seat lives.
    template <class F>
    auto on_seat(F body) {
        // The lambda captures body by reference and run returns its result, so the body has
        // finished by the time on_seat returns; the seat is touched only on the loop thread.
        return tasks.run([&] { return body(*seat); });
    }

    // Version 9 by default; tests pass lower versions to see what older clients receive.
    velmora_wl_seat* bind_seat(TestClient& client, uint32_t version = 9) {
        return client.bind<velmora_wl_seat>(velmora_wl_seat_interface, version);
    }

    TestServer server;
    LoopTasks tasks;
    // Optional so the seat and globals can be made in SetUp, after the fixture is constructed.
    std::optional<Seat> seat;
    std::optional<Global> surfaces;
    std::optional<Global> subsurfaces;
};

}  // namespace velmora::wayland::testing
