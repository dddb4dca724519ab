// A Wayland client of our own for the tests and benchmarks. With an offence it breaks that
// protocol rule and exits 0 once the compositor ended it with an error (the library prints the
// message); with "stay" it keeps a toplevel and makes a round trip every 50 ms until it is
// killed, exiting with 3 when its connection is lost; with "draw <frames>" it draws that many
// shared-memory frames, each after the previous one's frame callback, printing
// "commit <n> <monotonic ns>" just before each commit; "present <frames>" draws the same way,
// asking for presentation feedback of each frame and printing "presented <n>" or
// "discarded <n>" as it comes ("presented <n> flags <kinds>", after "sync_output <n>" for each
// output named).
//
//   velmora-test-client <attach-offset | zero-scale | wrong-serial | no-role | invalid-parent |
//                        decoration-twice | anchor-twice | huge-buffer | content-type-twice |
//                        stay | draw <frames> |
//                        present <frames>>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content-type-v1-client-protocol.h"
#include "presentation-time-client-protocol.h"
#include "velmora-anchor-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "client_common.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

// The globals this client binds, each left null when the compositor does not advertise it; offend
// refuses to run without the first five of these fields, but the output, presentation and
// content-type managers are optional.
struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;
    velmora_anchor_manager_v1* anchors = nullptr;
    wp_presentation* presentation = nullptr;
    wl_output* output = nullptr;
    wp_content_type_manager_v1* content_types = nullptr;
};

// Binds each interface it knows, matched by name; the compositor is taken only when offered at
// version 5 or later, so an older one leaves it null and offend exits 2, and only the first
// wl_output advertised is kept.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    const std::string which = interface;
    if (which == wl_compositor_interface.name && version >= 5) {
        globals.compositor = held(bind<wl_compositor>(registry, name, wl_compositor_interface, 5));
    } else if (which == wl_shm_interface.name) {
        globals.shm = held(bind<wl_shm>(registry, name, wl_shm_interface, 1));
    } else if (which == xdg_wm_base_interface.name) {
        globals.wm_base = held(bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 1));
    } else if (which == zxdg_decoration_manager_v1_interface.name) {
        globals.decorations = held(bind<zxdg_decoration_manager_v1>(registry, name, zxdg_decoration_manager_v1_interface, 1));
    } else if (which == wl_output_interface.name && globals.output == nullptr) {
        globals.output = held(bind<wl_output>(registry, name, wl_output_interface, 1));
    } else if (which == wp_content_type_manager_v1_interface.name) {
        globals.content_types = held(bind<wp_content_type_manager_v1>(registry, name, wp_content_type_manager_v1_interface, 1));
    } else if (which == wp_presentation_interface.name) {
        globals.presentation = held(bind<wp_presentation>(registry, name, wp_presentation_interface, 1));
    } else if (which == velmora_anchor_manager_v1_interface.name) {
        globals.anchors = held(bind<velmora_anchor_manager_v1>(registry, name, velmora_anchor_manager_v1_interface, 1));
    }
}

const wl_registry_listener registry_listener{global, global_remove};


// The drawing loop's state: the two buffers and whether each is free, the configure to
// acknowledge and whether the last frame's callback came.
struct Drawing {
    // One 256 by 256 XRGB8888 buffer is 256 * 256 * 4 = 262144 bytes, and draw places two of them
    // back to back in one shared-memory pool.
    static constexpr int width = 256;
    static constexpr int height = 256;
    std::array<wl_buffer*, 2> buffers{};
    // A slot turns false when its buffer is attached and back to true when released matches that
    // buffer, so both false means the compositor still holds both.
    std::array<bool, 2> free{true, true};
    std::uint32_t* pixels = nullptr;
    bool configured = false;
    // Starts true so the first frame need not wait for a callback that was never requested.
    bool frame_done = true;
};

// Acknowledges at once and marks the surface configured; draw attaches nothing until this has
// happened at least once.
void configure(void* data, xdg_surface* xdg, uint32_t serial) {
    xdg_surface_ack_configure(xdg, serial);
    static_cast<Drawing*>(data)->configured = true;
}
const xdg_surface_listener surface_listener{configure};

// The toplevel's size and close events are ignored: the buffers keep their fixed size and the
// client never closes by itself.
void toplevel_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener toplevel_listener{toplevel_configure, toplevel_close};

// Finds the slot by comparing buffer pointers; a buffer not in the array changes nothing.
void released(void* data, wl_buffer* buffer) {
    auto& drawing = *static_cast<Drawing*>(data);
    for (std::size_t i = 0; i < drawing.buffers.size(); ++i)
        if (drawing.buffers[i] == buffer) drawing.free[i] = true;
}
const wl_buffer_listener buffer_listener{released};

// Each frame callback serves one commit, so it is let go here once done, and frame_done lets
// draw's loop send the next frame.
void done(void* data, wl_callback* callback, uint32_t) {
    static_cast<Drawing*>(data)->frame_done = true;
    let_go(callback);
}
const wl_callback_listener callback_listener{done};

// The user data is the frame number cast into a pointer; this line is not flushed itself but goes
// out with the presented or discarded line flushed after it.
void sync_output(void* data, struct wp_presentation_feedback*, wl_output*) {
    std::printf("sync_output %d\n", int(reinterpret_cast<std::intptr_t>(data)));
}
// Only the frame number and the flags word are used; the timestamp and refresh fields are ignored.
void presented(void* data, struct wp_presentation_feedback* feedback, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
               uint32_t, uint32_t flags) {
    std::printf("presented %d flags %u\n", int(reinterpret_cast<std::intptr_t>(data)), flags);
    std::fflush(stdout);
    let_go(feedback);
}
void discarded(void* data, struct wp_presentation_feedback* feedback) {
    std::printf("discarded %d\n", int(reinterpret_cast<std::intptr_t>(data)));
    std::fflush(stdout);
    let_go(feedback);
}
const wp_presentation_feedback_listener feedback_listener{sync_output, presented, discarded};

// Seconds and nanoseconds folded into one count, e.g. 2 s and 5 ns give 2000000005.
std::uint64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// Returns 2 when the shared memory cannot be made or mapped, 3 when the connection is lost while
// waiting, and 0 once every frame is committed and flushed.
int draw(wl_display* display, Globals& globals, wl_surface* surface, xdg_surface* xdg, xdg_toplevel* toplevel,
         int frames, bool feedback) {
    Drawing drawing;
    const std::size_t bytes = std::size_t(Drawing::width) * Drawing::height * 4;
    const int fd = ::memfd_create("velmora-test-client", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes * 2)) != 0) return 2;
    void* mapped = ::mmap(nullptr, bytes * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return 2;
    drawing.pixels = static_cast<std::uint32_t*>(mapped);
    // The pool is destroyed as soon as both buffers exist; under wl_shm the buffers keep its
    // memory alive.
    wl_shm_pool* pool = wl_shm_create_pool(globals.shm, fd, int32_t(bytes * 2));
    for (std::size_t i = 0; i < 2; ++i) {
        drawing.buffers[i] = held(wl_shm_pool_create_buffer(pool, int32_t(bytes * i), Drawing::width, Drawing::height,
                                                       Drawing::width * 4, WL_SHM_FORMAT_XRGB8888));
        wl_buffer_add_listener(drawing.buffers[i], &buffer_listener, &drawing);
    }
    wl_shm_pool_destroy(pool);
    xdg_surface_add_listener(xdg, &surface_listener, &drawing);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &drawing);
    xdg_toplevel_set_title(toplevel, "drawing");
    // This first commit carries no buffer, as xdg-shell requires, and draws the first configure
    // that the loop below waits for.
    wl_surface_commit(surface);
    while (!drawing.configured)
        if (wl_display_dispatch(display) < 0) return 3;
    for (int n = 1; n <= frames; ++n) {
        // A frame goes out only when the previous frame's callback came and at least one buffer is
        // free.
        while (!drawing.frame_done || (!drawing.free[0] && !drawing.free[1]))
            if (wl_display_dispatch(display) < 0) return 3;
        // Buffer 0 is preferred whenever both are free.
        const std::size_t which = drawing.free[0] ? 0 : 1;
        drawing.free[which] = false;
        drawing.frame_done = false;
        // The offset counts uint32 pixels, so buffer 1 starts 65536 pixels in.
        std::uint32_t* pixels = drawing.pixels + which * (bytes / 4);
        // Every pixel of a frame gets the same opaque colour computed from n, so consecutive
        // frames differ.
        for (std::size_t i = 0; i < bytes / 4; ++i) pixels[i] = 0xff000000u | std::uint32_t(n * 2654435761u);
        wl_surface_attach(surface, drawing.buffers[which], 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, Drawing::width, Drawing::height);
        // The frame callback and feedback are requested before the commit so that they belong to
        // this frame.
        wl_callback_add_listener(held(wl_surface_frame(surface)), &callback_listener, &drawing);
        // Without the presentation global, present mode commits its frames but prints nothing for
        // them.
        if (feedback && globals.presentation != nullptr)
            wp_presentation_feedback_add_listener(held(wp_presentation_feedback(globals.presentation, surface)),
                                                  &feedback_listener, reinterpret_cast<void*>(std::intptr_t(n)));
        // The time is taken just before the commit, but "commit" is printed only in draw mode and
        // only after the flush, so the printing does not shift the timestamp.
        const std::uint64_t at = monotonic_ns();
        wl_surface_commit(surface);
        wl_display_flush(display);
        if (!feedback) std::printf("commit %d %llu\n", n, static_cast<unsigned long long>(at));
    }
    std::fflush(stdout);
    return 0;
}

// Commits the offence and says how the compositor took it.
int offend(wl_display* display, int argc, char** argv) {
    // main has already checked that argv[1] exists.
    const std::string offence = argv[1];
    Globals globals;
    read_globals(display, &registry_listener, &globals);
    if (globals.compositor == nullptr || globals.shm == nullptr || globals.wm_base == nullptr ||
        globals.decorations == nullptr || globals.anchors == nullptr) {
        std::fprintf(stderr, "a global is missing\n");
        return 2;
    }
    xdg_wm_base_add_listener(globals.wm_base, &pong_listener, nullptr);

    wl_surface* surface = held(wl_compositor_create_surface(globals.compositor));
    xdg_surface* xdg = held(xdg_wm_base_get_xdg_surface(globals.wm_base, surface));
    // Only the first two cases here need no toplevel; every other offence, including stay, draw
    // and present, creates one below.
    if (offence == "content-type-twice") {
        // The first hint is taken as the protocol says; only the second object is an error.
        if (globals.content_types == nullptr) return 2;
        wp_content_type_v1* hint =
            held(wp_content_type_manager_v1_get_surface_content_type(globals.content_types, surface));
        wp_content_type_v1_set_content_type(hint, WP_CONTENT_TYPE_V1_TYPE_VIDEO);
        // The round trip makes the compositor handle the first object and its hint before the
        // second object is requested; a lost connection here exits 1.
        if (wl_display_roundtrip(display) < 0) return 1;
        held(wp_content_type_manager_v1_get_surface_content_type(globals.content_types, surface));
    } else if (offence == "huge-buffer") {
        // 16384 by 16384 pixels in a sparse gigabyte: within its pool, beyond the desktop.
        constexpr int32_t side = 16384;
        // 16384 * 16384 * 4 = 1073741824 bytes, which still fits in the int32 pool size, so the
        // pool itself is valid.
        const int fd = ::memfd_create("velmora-test-client", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, off_t(side) * side * 4) != 0) return 2;
        wl_shm_pool* pool = held(wl_shm_create_pool(globals.shm, fd, side * side * 4));
        ::close(fd);
        held(wl_shm_pool_create_buffer(pool, 0, side, side, side * 4, WL_SHM_FORMAT_XRGB8888));
    } else if (offence == "attach-offset") {
        // A null buffer with a nonzero offset is the offence.
        wl_surface_attach(surface, nullptr, 1, 0);
    } else if (offence == "zero-scale") {
        // A buffer scale of zero is the offence.
        wl_surface_set_buffer_scale(surface, 0);
    } else if (offence == "no-role") {
        // This xdg_surface never got a role or a configure before it acknowledges one.
        xdg_surface_ack_configure(xdg, 1);
    } else {
        xdg_toplevel* toplevel = held(xdg_surface_get_toplevel(xdg));
        // The frame count defaults to 100; a non-numeric count becomes 0 through atoi, and then no
        // frame is drawn.
        if (offence == "draw" || offence == "present")
            return draw(display, globals, surface, xdg, toplevel, argc > 2 ? std::atoi(argv[2]) : 100,
                        offence == "present");
        if (offence == "wrong-serial") {
            // A serial the compositor never sent, as no configure was awaited.
            xdg_surface_ack_configure(xdg, 12345);
        } else if (offence == "invalid-parent") {
            // A toplevel named as its own parent.
            xdg_toplevel_set_parent(toplevel, toplevel);
        } else if (offence == "decoration-twice") {
            // A second decoration object for the same toplevel is the offence.
            held(zxdg_decoration_manager_v1_get_toplevel_decoration(globals.decorations, toplevel));
            held(zxdg_decoration_manager_v1_get_toplevel_decoration(globals.decorations, toplevel));
        } else if (offence == "anchor-twice") {
            // The second anchor request for the same toplevel is the offence.
            held(velmora_anchor_manager_v1_get_toplevel_anchor(globals.anchors, toplevel));
            held(velmora_anchor_manager_v1_get_toplevel_anchor(globals.anchors, toplevel));
        } else if (offence == "stay") {
            xdg_toplevel_set_title(toplevel, "staying");
            wl_surface_commit(surface);
            std::printf("staying\n");
            std::fflush(stdout);
            for (;;) {
                // Each round trip shows whether the compositor still answers; once it fails,
                // "lost" is printed and the exit status is 3.
                if (wl_display_roundtrip(display) < 0) {
                    std::printf("lost\n");
                    return 3;
                }
                ::usleep(50'000);
            }
        } else {
            std::fprintf(stderr, "no such offence: %s\n", offence.c_str());
            return 2;
        }
    }
    // The library logs the error's message; the exit status says whether one came.
    if (wl_display_roundtrip(display) >= 0) {
        std::printf("no error\n");
        return 1;
    }
    return wl_display_get_error(display) == EPROTO ? 0 : 1;
}
}  // namespace

// Exit status 2 means bad usage or no connection; otherwise it is whatever offend returned.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-test-client <offence>\n");
        return 2;
    }
    // With a null name, libwayland connects to the display named by WAYLAND_DISPLAY, or wayland-0
    // when that is unset.
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot connect: %s\n", std::strerror(errno));
        return 2;
    }
    const int status = offend(display, argc, argv);
    disconnect(display);
    return status;
}
