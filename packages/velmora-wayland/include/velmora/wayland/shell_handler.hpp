#pragma once
// How the compositor hears of surfaces and windows. The protocol layer keeps the protocol
// bookkeeping (roles, double-buffered state, configure serials, protocol errors) and calls
// the handler after its own work; every call comes on the display's thread, inside the
// dispatch of the client request that caused it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/wayland/activation.hpp"
#include "velmora/wayland/buffer.hpp"
#include "velmora/wayland/geometry.hpp"
#include "velmora/wayland/positioner.hpp"
#include "velmora/wayland/surface.hpp"
#include "velmora/wayland/xdg_shell.hpp"

struct wl_resource;

namespace velmora::wayland {

class Display;

class ShellHandler {
public:
    virtual ~ShellHandler() = default;

    // wl_surface: once per surface whose state became current, parent before children
    // when a commit applies a subsurface tree.
    virtual void committed(Surface& surface) {}
    // Before the surface goes; its live role objects were ended just before.
    virtual void surface_destroyed(Surface& surface) {}
    // Before the buffer goes; no release may follow.
    virtual void buffer_destroyed(Buffer& buffer) {}
    // zwp_linux_buffer_params_v1.create or create_immed with well-formed planes: whether the
    // compositor can use the dmabuf. Refused, the client hears `failed` (create) or the error
    // invalid_wl_buffer (create_immed); without a handler every dmabuf is refused.
    virtual bool dmabuf_imported(const DmabufAttributes& dmabuf) { return false; }

    // xdg_surface
    virtual void new_toplevel(Toplevel& toplevel) {}
    virtual void new_popup(Popup& popup) {}
    virtual void configure_acked(Surface& surface, uint32_t serial) {}

    // xdg_toplevel; title, app id and parent calls come only for a changed value. A toplevel
    // that goes has left the live toplevels and still has its surface.
    virtual void toplevel_destroyed(Toplevel& toplevel) {}
    virtual void parent_changed(Toplevel& toplevel) {}
    virtual void title_changed(Toplevel& toplevel) {}
    virtual void app_id_changed(Toplevel& toplevel) {}
    virtual void window_menu_requested(Toplevel& toplevel, wl_resource* seat, uint32_t serial, Point at) {}
    virtual void move_requested(Toplevel& toplevel, wl_resource* seat, uint32_t serial) {}
    // `edges` is a valid xdg_toplevel.resize_edge.
    virtual void resize_requested(Toplevel& toplevel, wl_resource* seat, uint32_t serial, uint32_t edges) {}
    virtual void maximize_requested(Toplevel& toplevel) {}
    virtual void unmaximize_requested(Toplevel& toplevel) {}
    // `output` is the client's wl_output object, or nullptr.
    virtual void fullscreen_requested(Toplevel& toplevel, wl_resource* output) {}
    virtual void unfullscreen_requested(Toplevel& toplevel) {}
    virtual void minimize_requested(Toplevel& toplevel) {}

    // xdg_popup; as for toplevels, a popup that goes has left the live popups.
    virtual void popup_destroyed(Popup& popup) {}
    virtual void grab_requested(Popup& popup, wl_resource* seat, uint32_t serial) {}
    virtual void reposition_requested(Popup& popup, const Positioner& positioner, uint32_t token) {}

    // zxdg_toplevel_decoration_v1: made for the toplevel, then set_mode (a mode) and
    // unset_mode (none); a mode outside the protocol's values never comes here.
    virtual void decoration_created(Toplevel& toplevel) {}
    virtual void decoration_mode_requested(Toplevel& toplevel, std::optional<DecorationMode> mode) {}
    // org_kde_kwin_server_decoration.request_mode, answered by the layer with the server
    // mode after this call.
    virtual void kde_decoration_mode_requested(Surface& surface, uint32_t mode) {}

    // xdg_activation_v1.activate of the surface with a token of the table, which no longer
    // holds it: each token is good for one activation. An unknown token never comes here.
    virtual void activation_requested(Surface& surface, const ActivationToken& token) {}

    // xdg-foreign: the handle of a new export of the surface, and the end of one.
    virtual std::string exported(Surface& surface);
    virtual void unexported(const std::string& handle) {}
};

// The handler of the display's surfaces and windows; nullptr leaves only the protocol
// bookkeeping. It must outlive the display or be taken back first.
void set_shell_handler(Display& display, ShellHandler* handler);

// The display's live xdg toplevels and popups, in order of creation.
std::vector<Toplevel*> live_toplevels(Display& display);
std::vector<Popup*> live_popups(Display& display);

}  // namespace velmora::wayland
