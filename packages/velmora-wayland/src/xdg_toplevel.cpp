// xdg_toplevel: what a window says about itself and asks of the window manager, handed to
// the compositor, and the configures the compositor sends it.
#include "xdg-shell-server-protocol.h"

#include "resource.hpp"
#include "velmora/wayland/globals.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland {

namespace detail {

namespace {

// The toplevel behind a request, or nullptr when its surface is gone.
ToplevelImpl* live_toplevel(wl_resource* resource) {
    auto* toplevel = static_cast<ToplevelImpl*>(wl_resource_get_user_data(resource));
    return toplevel->live() ? toplevel : nullptr;
}

ShellHandler& hooks(ToplevelImpl& toplevel) { return toplevel.shell->hooks(); }

void set_parent(wl_client*, wl_resource* resource, wl_resource* parent_resource) {
    ToplevelImpl* toplevel = live_toplevel(resource);
    if (toplevel == nullptr) return;
    ToplevelImpl* parent = parent_resource != nullptr ? live_toplevel(parent_resource) : nullptr;
    for (ToplevelImpl* above = parent; above != nullptr; above = above->parent) {
        if (above == toplevel) {
            wl_resource_post_error(resource, XDG_TOPLEVEL_ERROR_INVALID_PARENT, "invalid parent toplevel");
            return;
        }
    }
    if (parent == toplevel->parent) return;
    toplevel->parent = parent;
    hooks(*toplevel).parent_changed(*toplevel);
}

void set_title(wl_client*, wl_resource* resource, const char* title) {
    ToplevelImpl* toplevel = live_toplevel(resource);
    if (toplevel == nullptr || toplevel->title == title) return;
    toplevel->title = title;
    hooks(*toplevel).title_changed(*toplevel);
}

void set_app_id(wl_client*, wl_resource* resource, const char* app_id) {
    ToplevelImpl* toplevel = live_toplevel(resource);
    if (toplevel == nullptr || toplevel->app_id == app_id) return;
    toplevel->app_id = app_id;
    hooks(*toplevel).app_id_changed(*toplevel);
}

bool valid_edges(uint32_t edges) {
    switch (edges) {
        case XDG_TOPLEVEL_RESIZE_EDGE_NONE:
        case XDG_TOPLEVEL_RESIZE_EDGE_TOP:
        case XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM:
        case XDG_TOPLEVEL_RESIZE_EDGE_LEFT:
        case XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT:
        case XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_LEFT:
        case XDG_TOPLEVEL_RESIZE_EDGE_RIGHT:
        case XDG_TOPLEVEL_RESIZE_EDGE_TOP_RIGHT:
        case XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_RIGHT:
            return true;
        default:
            return false;
    }
}

void resize(wl_client*, wl_resource* resource, wl_resource* seat, uint32_t serial, uint32_t edges) {
    if (!valid_edges(edges)) {
        wl_resource_post_error(resource, XDG_TOPLEVEL_ERROR_INVALID_RESIZE_EDGE, "invalid resize edge %u", edges);
        return;
    }
    if (ToplevelImpl* toplevel = live_toplevel(resource)) hooks(*toplevel).resize_requested(*toplevel, seat, serial, edges);
}

// Size limits are double-buffered surface state; no value is refused.
void set_limit(wl_resource* resource, std::optional<Size> PendingState::*limit, Size size) {
    if (ToplevelImpl* toplevel = live_toplevel(resource)) toplevel->xdg->surface().pending.*limit = size;
}

template <void (ShellHandler::*request)(Toplevel&)>
void pass_on(wl_client*, wl_resource* resource) {
    if (ToplevelImpl* toplevel = live_toplevel(resource)) (hooks(*toplevel).*request)(*toplevel);
}

const struct xdg_toplevel_interface xdg_toplevel_implementation = {
    .destroy = destroy_request,
    .set_parent = set_parent,
    .set_title = set_title,
    .set_app_id = set_app_id,
    .show_window_menu =
        [](wl_client*, wl_resource* resource, wl_resource* seat, uint32_t serial, int32_t x, int32_t y) {
            if (ToplevelImpl* toplevel = live_toplevel(resource))
                hooks(*toplevel).window_menu_requested(*toplevel, seat, serial, Point{x, y});
        },
    .move =
        [](wl_client*, wl_resource* resource, wl_resource* seat, uint32_t serial) {
            if (ToplevelImpl* toplevel = live_toplevel(resource)) hooks(*toplevel).move_requested(*toplevel, seat, serial);
        },
    .resize = resize,
    .set_max_size =
        [](wl_client*, wl_resource* resource, int32_t width, int32_t height) {
            set_limit(resource, &PendingState::max_size, {width, height});
        },
    .set_min_size =
        [](wl_client*, wl_resource* resource, int32_t width, int32_t height) {
            set_limit(resource, &PendingState::min_size, {width, height});
        },
    .set_maximized = pass_on<&ShellHandler::maximize_requested>,
    .unset_maximized = pass_on<&ShellHandler::unmaximize_requested>,
    .set_fullscreen =
        [](wl_client*, wl_resource* resource, wl_resource* output) {
            if (ToplevelImpl* toplevel = live_toplevel(resource)) hooks(*toplevel).fullscreen_requested(*toplevel, output);
        },
    .unset_fullscreen = pass_on<&ShellHandler::unfullscreen_requested>,
    .set_minimized = pass_on<&ShellHandler::minimize_requested>,
};

void add_state(wl_array& array, uint32_t state) {
    auto* slot = static_cast<uint32_t*>(wl_array_add(&array, sizeof(uint32_t)));
    if (slot != nullptr) *slot = state;
}

// The states the toplevel's version knows: tiling from 2 on, suspended from 6 on.
void add_states(wl_array& array, const ToplevelState& state, int version) {
    for (uint32_t value = XDG_TOPLEVEL_STATE_MAXIMIZED; value <= XDG_TOPLEVEL_STATE_SUSPENDED; ++value) {
        if (!state.has(static_cast<WindowState>(value))) continue;
        if (value >= XDG_TOPLEVEL_STATE_TILED_LEFT && value <= XDG_TOPLEVEL_STATE_TILED_BOTTOM &&
            version < XDG_TOPLEVEL_STATE_TILED_LEFT_SINCE_VERSION)
            continue;
        if (value == XDG_TOPLEVEL_STATE_SUSPENDED && version < XDG_TOPLEVEL_STATE_SUSPENDED_SINCE_VERSION) continue;
        add_state(array, value);
    }
}

void send_capabilities(ToplevelImpl& toplevel) {
    wl_array capabilities;
    wl_array_init(&capabilities);
    for (uint32_t capability : window_management_capabilities) add_state(capabilities, capability);
    xdg_toplevel_send_wm_capabilities(toplevel.resource, &capabilities);
    wl_array_release(&capabilities);
}

}  // namespace

ToplevelImpl* ToplevelImpl::from(wl_resource* resource) {
    if (resource == nullptr || !wl_resource_instance_of(resource, &xdg_toplevel_interface, &xdg_toplevel_implementation))
        return nullptr;
    return static_cast<ToplevelImpl*>(wl_resource_get_user_data(resource));
}

void ToplevelImpl::end() {
    if (!live()) return;
    // The compositor hears of it once it is out of the live toplevels; children of a
    // window that goes belong to its parent from then on.
    erase_one(shell->toplevels, this);
    for (ToplevelImpl* other : shell->toplevels)
        if (other->parent == this) other->parent = parent;
    shell->hooks().toplevel_destroyed(*this);
    if (decoration != nullptr) decoration_toplevel_gone(*decoration);
    decoration = nullptr;
    xdg->toplevel = nullptr;
    xdg = nullptr;
}

void make_toplevel(XdgSurfaceImpl& xdg, uint32_t id) {
    wl_client* client = wl_resource_get_client(xdg.resource);
    wl_resource* resource = make_resource(client, xdg_toplevel_interface, wl_resource_get_version(xdg.resource), id);
    if (resource == nullptr) return;
    auto toplevel = std::make_unique<ToplevelImpl>();
    toplevel->shell = xdg.shell;
    toplevel->resource = resource;
    toplevel->xdg = &xdg;
    ToplevelImpl& made = *toplevel;
    wl_resource_set_implementation(resource, &xdg_toplevel_implementation, toplevel.release(), [](wl_resource* r) {
        std::unique_ptr<ToplevelImpl> gone(static_cast<ToplevelImpl*>(wl_resource_get_user_data(r)));
        gone->end();
    });
    xdg.toplevel = &made;
    xdg.role_made = true;
    made.shell->toplevels.push_back(&made);
    made.shell->hooks().new_toplevel(made);
}

}  // namespace detail

using detail::ToplevelImpl;

void ToplevelState::set(WindowState state, bool on) {
    uint32_t bit = 1U << static_cast<uint32_t>(state);
    states = on ? (states | bit) : (states & ~bit);
}

Toplevel* Toplevel::from_resource(wl_resource* resource) {
    ToplevelImpl* toplevel = ToplevelImpl::from(resource);
    return toplevel != nullptr && toplevel->live() ? toplevel : nullptr;
}

Surface& Toplevel::surface() const { return ToplevelImpl::of(*this).xdg->surface(); }

wl_resource* Toplevel::resource() const { return ToplevelImpl::of(*this).resource; }

int Toplevel::version() const { return wl_resource_get_version(resource()); }

const std::optional<std::string>& Toplevel::title() const { return ToplevelImpl::of(*this).title; }

const std::optional<std::string>& Toplevel::app_id() const { return ToplevelImpl::of(*this).app_id; }

Toplevel* Toplevel::parent() const { return ToplevelImpl::of(*this).parent; }

bool Toplevel::has_decoration() const { return ToplevelImpl::of(*this).decoration != nullptr; }

ToplevelState& Toplevel::pending() { return ToplevelImpl::of(*this).configures.make_pending(); }

uint32_t Toplevel::send_configure() {
    ToplevelImpl& toplevel = ToplevelImpl::of(*this);
    if (!toplevel.live()) return 0;
    int version = this->version();
    uint32_t serial = toplevel.shell->next_serial();
    ToplevelState state = toplevel.configures.take_for(serial);
    if (!toplevel.capabilities_sent && version >= XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION) {
        detail::send_capabilities(toplevel);
        toplevel.capabilities_sent = true;
    }
    if (state.bounds && version >= XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION)
        xdg_toplevel_send_configure_bounds(toplevel.resource, state.bounds->width, state.bounds->height);
    wl_array states;
    wl_array_init(&states);
    detail::add_states(states, state, version);
    xdg_toplevel_send_configure(toplevel.resource, state.size.width, state.size.height, &states);
    wl_array_release(&states);
    if (toplevel.decoration != nullptr && state.decoration_mode)
        detail::send_decoration_mode(*toplevel.decoration, *state.decoration_mode);
    xdg_surface_send_configure(toplevel.xdg->resource, serial);
    return serial;
}

std::optional<uint32_t> Toplevel::send_pending_configure() {
    const auto& configures = ToplevelImpl::of(*this).configures;
    if (!configures.initial_sent || !configures.pending || *configures.pending == configures.last_configured())
        return std::nullopt;
    return send_configure();
}

bool Toplevel::initial_configure_sent() const { return ToplevelImpl::of(*this).configures.initial_sent; }

ToplevelState Toplevel::last_configured() const { return ToplevelImpl::of(*this).configures.last_configured(); }

const ToplevelState& Toplevel::current() const { return ToplevelImpl::of(*this).configures.current; }

std::optional<uint32_t> Toplevel::current_serial() const { return ToplevelImpl::of(*this).configures.current_serial; }

void Toplevel::send_close() { xdg_toplevel_send_close(resource()); }

}  // namespace velmora::wayland
