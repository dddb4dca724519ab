/*
 * Sets up a test display with the surface, window and shm globals plus a seat that takes no
 * requests, and a shell handler that logs every callback as a string and snapshots each commit.
 * `ShellTestBase` installs that handler before starting the server and removes it only after
 * stopping it. Tests read `calls()` and `commits()` from their own thread while the display's
 * thread writes them, so both lists sit behind one mutex. Client protocol errors are caught by a
 * process-wide log handler into one static string, which each fixture clears. `Window` collects
 * configure serials, states and sizes through its two listeners, so `ack_and_commit` can answer
 * the newest configure.
 */
#pragma once
// A display serving only the surface and window globals, with a handler that records what
// the compositor would hear (each commit as a snapshot of the state it made current), and
// client-side helpers for surfaces, buffers and xdg windows.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "presentation-time-client-protocol.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "test_clients.hpp"
#include "velmora-anchor-v1-client-protocol.h"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/shell_handler.hpp"
#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace velmora::wayland::testing {

// The state a commit made current, as the compositor saw it when it was told.
struct Snapshot {
    // The protocol id of the surface's resource, as `id_of` gives it.
    uint32_t surface = 0;
    // "none", "null" or the buffer's size "WxH".
    std::string buffer = "none";
    // Empty unless the commit carried an offset. `committed` clears it afterwards, so each
    // snapshot shows only its own commit's offset.
    std::optional<Point> offset;
    // The number of damage rectangles, not their area. Both counts start again from zero after
    // each commit.
    size_t damage = 0;
    size_t buffer_damage = 0;
    // Counted before the handler answers and empties the list.
    size_t frame_callbacks = 0;
    int32_t scale = 1;
    int32_t transform = 0;
    bool opaque_region = false;
    std::optional<RectF> source;
    std::optional<Size> destination;
    std::optional<Rect> geometry;
    Size min_size;
    Size max_size;
    std::optional<std::string> anchor;
    // The surface's position at the time of the commit.
    Point position;
};

// There are three cases. A commit with no attach gives "none", an attach of a null buffer gives
// "null", and a 64 by 32 buffer gives "64x32".
inline std::string buffer_text(const std::optional<BufferRef>& buffer) {
    if (!buffer) return "none";
    Buffer* made = buffer->get();
    if (made == nullptr) return "null";
    return std::to_string(made->size().width) + "x" + std::to_string(made->size().height);
}

// A resource's id is the same number as the id of the client's matching proxy.
inline uint32_t id_of(Surface& surface) { return wl_resource_get_id(surface.resource()); }

// Records every call; answers like the simplest compositor: the initial configure of a
// toplevel at its first commit, a popup's at once, frame callbacks and buffers right away.
class RecordingHandler : public ShellHandler {
public:
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Snapshot> commits() {
        std::lock_guard lock(mutex_);
        return commits_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        commits_.clear();
    }

    // The snapshot is taken first, before the handler answers callbacks, releases the buffer or
    // clears anything, so its counts describe this commit.
    void committed(Surface& surface) override {
        SurfaceState& state = surface.current();
        Snapshot snapshot{id_of(surface),
                          buffer_text(state.buffer),
                          state.offset,
                          state.damage.size(),
                          state.buffer_damage.size(),
                          state.frame_callbacks.size(),
                          state.buffer_scale,
                          state.buffer_transform,
                          state.opaque_region.has_value(),
                          state.viewport_source,
                          state.viewport_destination,
                          state.window_geometry,
                          state.min_size,
                          state.max_size,
                          state.anchor,
                          surface.position()};
        // `record` takes the mutex itself, so the commit is pushed in a separate locked scope.
        // Holding the lock across `record` would deadlock on this non-recursive mutex.
        record("committed " + std::to_string(snapshot.surface));
        {
            std::lock_guard lock(mutex_);
            commits_.push_back(snapshot);
        }
        // Only the first commit of a toplevel gets a configure from here; later ones rely on the
        // test.
        if (Toplevel* toplevel = surface.toplevel(); toplevel != nullptr && !toplevel->initial_configure_sent())
            toplevel->send_configure();
        // Every frame callback is answered at once with the time 7. Emptying the list keeps the
        // next commit from answering the same callbacks again.
        for (FrameCallback& callback : std::exchange(state.frame_callbacks, {})) callback.done(7);
        // Dropped feedback is answered discarded.
        for (PresentationFeedback& feedback : std::exchange(state.feedbacks, {}))
            if (keep_feedback) kept_feedback.push_back(std::move(feedback));
        // Only a real buffer is released. Clearing the buffer, offset and damage makes the next
        // snapshot show "none" and zero counts unless that commit sets them again.
        if (state.buffer && *state.buffer) state.buffer->release();
        state.buffer.reset();
        state.offset.reset();
        state.damage.clear();
        state.buffer_damage.clear();
    }
    // Set and read on the display's thread.
    bool keep_feedback = false;
    // Filled only while `keep_feedback` is true.
    std::vector<PresentationFeedback> kept_feedback;

    void surface_destroyed(Surface& surface) override { record("surface_destroyed " + std::to_string(id_of(surface))); }
    void buffer_destroyed(Buffer& buffer) override { record("buffer_destroyed"); }
    void new_toplevel(Toplevel& toplevel) override {
        record("new_toplevel " + std::to_string(id_of(toplevel.surface())));
    }
    // A popup is configured as soon as it is made, and the result of the send is ignored.
    void new_popup(Popup& popup) override {
        record("new_popup " + std::to_string(id_of(popup.surface())));
        (void)popup.send_configure();
    }
    void configure_acked(Surface& surface, uint32_t serial) override { record("acked " + std::to_string(serial)); }
    void toplevel_destroyed(Toplevel& toplevel) override {
        record("toplevel_destroyed " + std::to_string(id_of(toplevel.surface())));
    }
    void parent_changed(Toplevel& toplevel) override {
        record("parent " +
               (toplevel.parent() != nullptr ? std::to_string(id_of(toplevel.parent()->surface())) : "none"));
    }
    void title_changed(Toplevel& toplevel) override { record("title " + toplevel.title().value_or("")); }
    void app_id_changed(Toplevel& toplevel) override { record("app_id " + toplevel.app_id().value_or("")); }
    void move_requested(Toplevel&, wl_resource*, uint32_t serial) override { record("move " + std::to_string(serial)); }
    void resize_requested(Toplevel&, wl_resource*, uint32_t, uint32_t edges) override {
        record("resize " + std::to_string(edges));
    }
    void maximize_requested(Toplevel&) override { record("maximize"); }
    void unmaximize_requested(Toplevel&) override { record("unmaximize"); }
    void fullscreen_requested(Toplevel&, wl_resource* output) override {
        record(output != nullptr ? "fullscreen output" : "fullscreen");
    }
    void unfullscreen_requested(Toplevel&) override { record("unfullscreen"); }
    void minimize_requested(Toplevel&) override { record("minimize"); }
    void popup_destroyed(Popup& popup) override { record("popup_destroyed " + std::to_string(id_of(popup.surface()))); }
    void grab_requested(Popup&, wl_resource*, uint32_t serial) override { record("grab " + std::to_string(serial)); }
    // Every reposition is answered at once with the same token.
    void reposition_requested(Popup& popup, const Positioner&, uint32_t token) override {
        record("reposition " + std::to_string(token));
        popup.send_repositioned(token);
    }
    void decoration_created(Toplevel&) override { record("decoration_created"); }
    void decoration_mode_requested(Toplevel&, std::optional<DecorationMode> mode) override {
        record(mode ? "decoration_mode " + std::to_string(static_cast<uint32_t>(*mode)) : "decoration_mode unset");
    }
    void kde_decoration_mode_requested(Surface&, uint32_t mode) override { record("kde_mode " + std::to_string(mode)); }
    // The handle is built from the surface id, so surface 3 is exported as "handle-3".
    // `unexported` later receives that same string.
    std::string exported(Surface& surface) override {
        record("exported " + std::to_string(id_of(surface)));
        return "handle-" + std::to_string(id_of(surface));
    }
    void unexported(const std::string& handle) override { record("unexported " + handle); }

protected:
    // Each call is one string, kept in arrival order.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Snapshot> commits_;
};

// The last protocol error a client of this process logged: "interface@id: error code: text".
inline std::string& last_client_error() {
    // One string for the whole process, so it carries over between tests unless cleared.
    static std::string text;
    return text;
}

inline void capture_client_errors() {
    // This replaces the client log handler for the whole process. Messages are cut to 1023
    // characters by the fixed buffer.
    wl_log_set_handler_client([](const char* format, va_list args) {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        last_client_error() = text;
    });
}

// A wl_seat that takes no requests, for the requests that name a seat.
inline Global seat_stand_in(Display& display) {
    // The implementation has every request slot empty, and the resource gets no user data and no
    // destructor.
    static const struct ::wl_seat_interface implementation = {};
    // A version 1 seat, bound by any client.
    return Global(
        display, ::wl_seat_interface, 1, Visibility::everyone, [](wl_client* client, uint32_t version, uint32_t id) {
            wl_resource* seat = wl_resource_create(client, &::wl_seat_interface, static_cast<int>(version), id);
            wl_resource_set_implementation(seat, &implementation, nullptr, nullptr);
        });
}

// The globals of surfaces and windows in their desktop order, and a seat.
inline std::vector<Global> shell_globals(Display& display) {
    std::vector<Global> globals;
    globals.push_back(seat_stand_in(display));
    globals.push_back(viewporter_global(display));
    globals.push_back(presentation_global(display));
    globals.push_back(single_pixel_buffer_global(display));
    globals.push_back(xdg_exporter_v2_global(display));
    globals.push_back(anchor_global(display));
    globals.push_back(compositor_global(display));
    globals.push_back(subcompositor_global(display));
    globals.push_back(xdg_wm_base_global(display));
    globals.push_back(xdg_decoration_global(display));
    globals.push_back(server_decoration_global(display));
    globals.push_back(shm_global(display));
    return globals;
}

template <class Handler = RecordingHandler>
class ShellTestBase : public ::testing::Test {
protected:
    // `server` is declared before `tasks` and `globals`, so it is built first and its display
    // exists when they are initialized.
    ShellTestBase() : tasks(server.display()), globals(shell_globals(server.display())) {
        // The handler is installed first, then the text clears, because the static string would
        // otherwise still hold the error from an earlier test.
        capture_client_errors();
        last_client_error().clear();
        // The handler is set before the server starts, so no client request runs without it.
        set_shell_handler(server.display(), &handler);
        server.start();
    }
    // The server stops first, so the display's thread no longer calls the handler when it is
    // unset.
    ~ShellTestBase() override {
        server.stop();
        // Clients still connected go with the display, after the handler.
        set_shell_handler(server.display(), nullptr);
    }

    // The server's surface behind a client's wl_surface, after the client's requests so far.
    Surface* server_surface(TestClient& client, wl_surface* surface) {
        // The roundtrip makes the server handle the client's requests so far, so the object exists
        // before it is looked up.
        client.roundtrip();
        wl_resource* resource = client.server_object(surface);
        // The lookup runs through `tasks`, on the display's own thread, and its result is returned
        // to the test.
        return tasks.run([&] { return Surface::from_resource(resource); });
    }
    Toplevel* server_toplevel(TestClient& client, xdg_toplevel* toplevel) {
        client.roundtrip();
        wl_resource* resource = client.server_object(toplevel);
        return tasks.run([&] { return Toplevel::from_resource(resource); });
    }

    TestServer server;
    LoopTasks tasks;
    Handler handler;
    std::vector<Global> globals;
};

using ShellTest = ShellTestBase<>;

// A client-side shm buffer of XRGB8888 pixels.
inline wl_buffer* shm_buffer(TestClient& client, int32_t width, int32_t height) {
    // The shm proxy is passed to `forget`, because this function destroys it itself below.
    auto* shm = client.forget(client.bind<wl_shm>(wl_shm_interface, 1));
    // Four bytes per XRGB8888 pixel: a 10 by 5 buffer takes 200 bytes with a stride of 40.
    int32_t size = width * height * 4;
    int fd = memfd_create("velmora-test-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) throw std::runtime_error("no memory file");
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer = client.adopt(wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888));
    // Once the buffer exists, the pool, the shm proxy and the descriptor can go. The buffer keeps
    // its own reference to the pool's memory on the server side.
    wl_shm_pool_destroy(pool);
    wl_shm_destroy(shm);
    close(fd);
    return buffer;
}

// The surface is the client's to destroy unless the test does (through `forget`).
inline wl_surface* new_surface(TestClient& client) {
    // The compositor is bound at version 5 just to make the surface, then destroyed. The surface
    // is handed to the client to destroy.
    auto* compositor = client.forget(client.bind<wl_compositor>(wl_compositor_interface, 5));
    wl_surface* surface = client.adopt(wl_compositor_create_surface(compositor));
    wl_compositor_destroy(compositor);
    return surface;
}

// An xdg toplevel of a client, with what its configures told it.
struct Window {
    wl_surface* surface = nullptr;
    xdg_wm_base* wm_base = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    // One serial per xdg_surface configure, in order; `ack_and_commit` acknowledges the last.
    std::vector<uint32_t> serials;
    // One entry per toplevel configure, each holding that configure's state values.
    std::vector<std::vector<uint32_t>> states;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    // Replaced whole by each wm_capabilities event rather than appended.
    std::vector<uint32_t> capabilities;
    EventLog events;

    // Acknowledges the newest configure and commits, with a buffer or without.
    void ack_and_commit(wl_buffer* buffer = nullptr) {
        // At least one configure must have arrived, since the newest serial is taken from the back
        // of `serials`.
        xdg_surface_ack_configure(xdg, serials.back());
        if (buffer != nullptr) wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_commit(surface);
    }
};

inline const xdg_surface_listener window_surface_listener = {
    .configure =
        [](void* data, xdg_surface*, uint32_t serial) {
            // The listener data is the Window given to add_listener, so the Window must outlive
            // its proxies.
            auto& window = *static_cast<Window*>(data);
            window.serials.push_back(serial);
            window.events.push_back("configure");
        },
};

inline const xdg_toplevel_listener window_toplevel_listener = {
    .configure =
        [](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
            auto& window = *static_cast<Window*>(data);
            const auto* begin = static_cast<const uint32_t*>(states->data);
            // The array holds 32-bit values, so an array of 8 bytes gives two states.
            window.states.emplace_back(begin, begin + states->size / sizeof(uint32_t));
            window.sizes.emplace_back(width, height);
            window.events.push_back(line("toplevel_configure", width, height));
        },
    .close = [](void* data, xdg_toplevel*) { static_cast<Window*>(data)->events.push_back("close"); },
    .configure_bounds =
        [](void* data, xdg_toplevel*, int32_t width, int32_t height) {
            static_cast<Window*>(data)->events.push_back(line("bounds", width, height));
        },
    .wm_capabilities =
        [](void* data, xdg_toplevel*, wl_array* capabilities) {
            auto& window = *static_cast<Window*>(data);
            const auto* begin = static_cast<const uint32_t*>(capabilities->data);
            window.capabilities.assign(begin, begin + capabilities->size / sizeof(uint32_t));
            window.events.push_back("wm_capabilities");
        },
};

// Makes the toplevel and its initial commit (its objects are the client's to destroy); the initial configure has come on return.
inline void open_window(TestClient& client, Window& window, uint32_t version = 6) {
    // The wm_base is bound at the caller's version, 6 by default.
    window.wm_base = client.bind<xdg_wm_base>(xdg_wm_base_interface, version);
    window.surface = new_surface(client);
    window.xdg = client.adopt(xdg_wm_base_get_xdg_surface(window.wm_base, window.surface));
    xdg_surface_add_listener(window.xdg, &window_surface_listener, &window);
    window.toplevel = client.adopt(xdg_surface_get_toplevel(window.xdg));
    xdg_toplevel_add_listener(window.toplevel, &window_toplevel_listener, &window);
    // This first commit has no buffer and asks for the initial configure. The recording handler
    // answers it at this commit, and the roundtrip waits for it.
    wl_surface_commit(window.surface);
    client.roundtrip();
}

// The listener data is an int counted up once per done event. The callback is destroyed in its own
// handler, so no proxy is left to destroy afterwards.
inline const wl_callback_listener counting_callback = {
    .done =
        [](void* data, wl_callback* callback, uint32_t) {
            ++*static_cast<int*>(data);
            wl_callback_destroy(callback);
        },
};

}  // namespace velmora::wayland::testing
