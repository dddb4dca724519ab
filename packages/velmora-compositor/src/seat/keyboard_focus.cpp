// Who holds the keyboard: the chrome's toplevel, a client window or one of its popups. The
// toplevel under the focused surface's menus is the one activated; the shell's keyboard
// request picks the window.
#include <wayland-server-core.h>

#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/seat/seat_input.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/popups.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/wayland/selections.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* seat_target = "velmora_compositor::seat";
constexpr const char* requests_target = "velmora_compositor::client_requests";

wayland::Seat& seat_of(VelmoraCompositor& state) {
    check(state.seat != nullptr, "the compositor keeps its seat for the whole run");
    return *state.seat;
}

wl_resource* chrome_surface(const VelmoraCompositor& state) {
    if (state.windows == nullptr) return nullptr;
    wayland::Toplevel* chrome = state.windows->chrome_toplevel();
    return chrome != nullptr ? chrome->surface().resource() : nullptr;
}

}  // namespace

void VelmoraCompositor::focus_chrome() {
    wl_resource* chrome = chrome_surface(*this);
    if (chrome == nullptr) return;
    wayland::Seat& keyboard = seat_of(*this);
    if (keyboard.keyboard_focus() == chrome) return;
    log::debug(seat_target, "the chrome has the window's keyboard");
    keyboard.set_keyboard_focus(chrome);
    Messages told = hub->host.with([](Model& model) {
        model.handle_chrome_message(protocol::ChromeMessage::FocusChrome{});
        return model.focus_change();
    });
    hub->tell(std::move(told));
}

void VelmoraCompositor::focus_changed(wl_resource* focused) {
    if (selections != nullptr) selections->keyboard_focus_entered(wl_resource_get_client(focused));
    if (windows == nullptr) return;
    const wayland::Surface* surface = wayland::Surface::from_resource(focused);
    const wl_resource* under = surface != nullptr ? popups::window_under_menus(*surface).resource() : focused;
    for (const auto& [id, toplevel] : windows->toplevels()) {
        const bool active = toplevel->surface().resource() == under;
        wayland::ToplevelState& pending = toplevel->pending();
        if (pending.has(wayland::WindowState::activated) != active) pending.set(wayland::WindowState::activated, active);
        // Before its first configure a toplevel keeps the change for that one.
        if (toplevel->initial_configure_sent()) toplevel->send_pending_configure();
    }
    report_running_apps(focused);
}

void seat_input::keyboard_focus(VelmoraCompositor& state, const client_request::KeyboardFocus& focus) {
    wayland::Seat& seat = seat_of(state);
    // The open menus keep the keyboard while the shell focuses the window they belong to.
    if (state.windows != nullptr && !state.windows->popups().grabbed().empty()) {
        Popups& popups = state.windows->popups();
        wayland::Popup* newest = popups.grabbed().back();
        if (focus.app_id && popups.window_under(*newest) == *focus.app_id) {
            seat.set_keyboard_focus(newest->surface().resource());
            return;
        }
        popups.dismiss_the_menus();
    }
    if (!focus.app_id) {
        seat.set_keyboard_focus(chrome_surface(state));
        return;
    }
    wayland::Surface* surface = state.windows != nullptr ? state.windows->surface_for(*focus.app_id) : nullptr;
    if (surface == nullptr) {
        log::debug(requests_target, "keyboard focus -> a window with no surface; the chrome keeps it",
                   {log::Field::text("app_id", *focus.app_id)});
        seat.set_keyboard_focus(chrome_surface(state));
        return;
    }
    log::debug(requests_target, "keyboard focus -> client", {log::Field::text("app_id", *focus.app_id)});
    seat.set_keyboard_focus(surface->resource());
}

}  // namespace velmora::compositor
