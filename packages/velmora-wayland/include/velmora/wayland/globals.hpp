#pragma once
// The compositor's globals: one function per global, each creating it at the version the
// desktop advertises, and the functions that create them in the desktop's order.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/wayland/display.hpp"
#include "velmora/wayland/dmabuf.hpp"
#include "velmora/wayland/fractional_scale.hpp"
#include "velmora/wayland/global.hpp"
#include "velmora/wayland/idle_inhibit.hpp"
#include "velmora/wayland/output.hpp"
#include "velmora/wayland/screen_copy.hpp"
#include "velmora/wayland/seat.hpp"
#include "velmora/wayland/selections.hpp"
#include "velmora/wayland/shortcuts_inhibit.hpp"

namespace velmora::wayland {

// A committed security context: the listening socket and the close pipe its creator handed
// over, and the sandbox its metadata names. Whoever holds it owns both descriptors.
struct CommittedContext {
    int listen_fd = -1;
    int close_fd = -1;
    Sandbox sandbox;

    CommittedContext(int listen, int close, Sandbox named)
        : listen_fd(listen), close_fd(close), sandbox(std::move(named)) {}
    CommittedContext(CommittedContext&& other) noexcept
        : listen_fd(std::exchange(other.listen_fd, -1)),
          close_fd(std::exchange(other.close_fd, -1)),
          sandbox(std::move(other.sandbox)) {}
    CommittedContext& operator=(CommittedContext&&) = delete;
    CommittedContext(const CommittedContext&) = delete;
    ~CommittedContext();
};

// What the compositor does with a committed context; without one, the descriptors are closed.
using ContextCommitted = std::function<void(CommittedContext)>;

// The presentation clock, CLOCK_MONOTONIC.
inline constexpr uint32_t presentation_clock_id = 1;

Global viewporter_global(Display& display);                 // wp_viewporter 1
Global presentation_global(Display& display);               // wp_presentation 2
// wp_fractional_scale_manager_v1 1
Global fractional_scale_global(Display& display, FractionalScaleMade made = {});
Global single_pixel_buffer_global(Display& display);        // wp_single_pixel_buffer_manager_v1 1
Global content_type_global(Display& display);               // wp_content_type_manager_v1 1
// zwp_idle_inhibit_manager_v1 1
Global idle_inhibit_global(Display& display, IdleInhibitHooks hooks = {});
Global xdg_exporter_v1_global(Display& display);            // zxdg_exporter_v1 1
Global xdg_exporter_v2_global(Display& display);            // zxdg_exporter_v2 1
// The screen-copy globals, all privileged: ext_output_image_capture_source_manager_v1 1,
// ext_image_copy_capture_manager_v1 1 and zwlr_screencopy_manager_v1 3. Without a handler
// their requests are not served.
Global output_capture_source_global(Display& display, std::shared_ptr<ScreenCopyHandler> handler = {});
Global image_copy_capture_global(Display& display, std::shared_ptr<ScreenCopyHandler> handler = {});
Global screencopy_global(Display& display, std::shared_ptr<ScreenCopyHandler> handler = {});
Global anchor_global(Display& display);                     // velmora_anchor_manager_v1 1
// wl_data_device_manager 3, zwp_primary_selection_device_manager_v1 1,
// ext_data_control_manager_v1 1 and zwlr_data_control_manager_v1 2 are Selections::create's.
// wp_security_context_manager_v1 1, privileged. A listener that is not a listening Unix
// stream socket is refused at creation with the invalid_listen_fd error.
Global security_context_global(Display& display, ContextCommitted committed = {});
// The seat's wl_seat 9 is Seat::create's.
Global xdg_output_global(Display& display);                 // zxdg_output_manager_v1 3
// wl_output 4 of an output that never changes; Output is the one that can.
Global output_global(Display& display, const OutputDescription& output);
Global linux_dmabuf_global(Display& display, const DmabufSettings& settings);  // zwp_linux_dmabuf_v1 5 or 3
Global compositor_global(Display& display);                 // wl_compositor 5
Global subcompositor_global(Display& display);              // wl_subcompositor 1
// xdg_wm_base 6; its toplevels announce fullscreen, maximize, minimize, window_menu.
Global xdg_wm_base_global(Display& display);
Global xdg_activation_global(Display& display);             // xdg_activation_v1 1
Global xdg_decoration_global(Display& display);             // zxdg_decoration_manager_v1 1
// org_kde_kwin_server_decoration_manager 1, announcing the server mode.
Global server_decoration_global(Display& display);
// zwp_keyboard_shortcuts_inhibit_manager_v1 1
Global keyboard_shortcuts_inhibit_global(Display& display, ShortcutsInhibitChanged changed = {});
Global shm_global(Display& display);                        // wl_shm 2, ARGB8888 and XRGB8888
Global cursor_shape_global(Display& display);               // wp_cursor_shape_manager_v1 2

// The capabilities xdg_toplevel.wm_capabilities announces, in this order: fullscreen,
// maximize, minimize, window_menu.
inline constexpr uint32_t window_management_capabilities[] = {3, 2, 4, 1};

// From wp_viewporter to zxdg_output_manager_v1, right after the display; the selections'
// globals, between the anchor manager and the security-context manager, and the seat's,
// between that one and the xdg-output manager, are their own.
struct FirstGlobals {
    std::vector<Global> globals;
    Selections selections;
    Seat seat;
};

// Fails when the seat cannot share its keymap.
Result<FirstGlobals, std::string> create_first_globals(Display& display, const SeatSettings& seat,
                                                       ContextCommitted committed = {},
                                                       FractionalScaleMade fractional_scale_made = {},
                                                       IdleInhibitHooks idle_inhibit = {},
                                                       std::shared_ptr<ScreenCopyHandler> screen_copy = {});
// From wl_compositor to wp_cursor_shape_manager_v1.
std::vector<Global> create_last_globals(Display& display, ShortcutsInhibitChanged shortcuts_inhibited = {});

// The globals in creation order, which is the order of their names in every registry.
struct Globals {
    FirstGlobals first;
    // One wl_output per display of the starting desktop.
    std::vector<Output> outputs;
    // Only with a GPU renderer.
    std::optional<Global> dmabuf;
    std::vector<Global> last;
};

// Every global at once, for a desktop of these outputs, with the dmabuf global exactly
// when its settings are given.
Result<Globals, std::string> create_globals(Display& display, const SeatSettings& seat,
                                            const std::vector<OutputDescription>& outputs,
                                            const std::optional<DmabufSettings>& dmabuf);

}  // namespace velmora::wayland
