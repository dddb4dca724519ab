// The desk snapshot that emulated input is placed against, taken afresh for every event.
#include <cstdint>
#include <limits>

#include "velmora/compositor/eis/desk.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

namespace {

// True when a value computed in 64 bits lies within the 32-bit signed range, so a display's far
// edge can be checked before it is used as a coordinate.
bool fits(std::int64_t coordinate) {
    return coordinate >= std::numeric_limits<std::int32_t>::min() &&
           coordinate <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Builds the snapshot from live compositor state on each call. Windows come in the order
// app_bounds yields them, then every advertised display follows, and the caller gets a value with
// no ties back to that state.
eis::desk::Desk VelmoraCompositor::desk() const {
    check(seat != nullptr, "the compositor keeps its seat for the whole run");
    // Null when no surface has keyboard focus; then no window is marked focused.
    const wl_resource* focus = seat->keyboard_focus();
    eis::desk::Desk out;
    if (windows != nullptr) {
        for (const auto& [app_id, box] : windows->app_bounds()) {
            // A hidden window's frames are held; it takes no input.
            if (frames != nullptr && frames->held_frames.held.contains(app_id)) continue;
            const wayland::Toplevel* toplevel = windows->toplevel_for(app_id);
            // A bound with no toplevel behind it is left out of the snapshot.
            if (toplevel == nullptr) continue;
            out.windows.push_back(eis::desk::DeskWindow{.app_id = app_id,
                                                        .left = box.left,
                                                        .top = box.top,
                                                        .right = box.right,
                                                        .bottom = box.bottom,
                                                        .focused = focus != nullptr && toplevel->surface().resource() == focus});
        }
    }
    for (const Advertised& screen : screens->advertised) {
        // The sums are widened to 64 bits first, so they cannot overflow before the check: a
        // display at x 2147483000 with width 1920 fails here.
        check(fits(std::int64_t{screen.position.x} + screen.size.width) &&
                  fits(std::int64_t{screen.position.y} + screen.size.height),
              "a display's far edge fits a coordinate");
        out.displays.push_back(eis::desk::Display{.x = screen.position.x,
                                                  .y = screen.position.y,
                                                  .width = screen.size.width,
                                                  .height = screen.size.height,
                                                  .scale = screen.scale});
    }
    // Translation reads the first display for relative motion and clamping, so an empty list is
    // never handed out.
    check(!out.displays.empty(), "a desktop has a display, even a placeholder");
    return out;
}

}  // namespace velmora::compositor
