// xdg_surface: the role objects it makes, its window geometry, the acknowledgement of
// configures, and its part in wl_surface commits.
#include "xdg-shell-server-protocol.h"

#include "resource.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland::detail {

namespace {

constexpr const char* already_has_role = "Surface already has a role.";

XdgSurfaceImpl& xdg_of(wl_resource* resource) {
    return *static_cast<XdgSurfaceImpl*>(wl_resource_get_user_data(resource));
}

bool role_object_alive(const XdgSurfaceImpl& xdg) { return xdg.toplevel != nullptr || xdg.popup != nullptr; }

// Requests other than role creation need a live role object. The wl_surface may meanwhile
// have taken a role outside xdg-shell (become a subsurface): that is the role error.
bool has_role(XdgSurfaceImpl& xdg) {
    if (role_object_alive(xdg)) return true;
    const std::string& role = xdg.surface().role;
    if (!role.empty() && role != "xdg_toplevel" && role != "xdg_popup") {
        wl_resource_post_error(xdg.error_target(), XDG_WM_BASE_ERROR_ROLE,
                               "xdg_surface must have a role of xdg_toplevel or xdg_popup.");
        return false;
    }
    wl_resource_post_error(xdg.resource, XDG_SURFACE_ERROR_NOT_CONSTRUCTED, "xdg_surface must have a role.");
    return false;
}

void destroy(wl_client*, wl_resource* resource) {
    XdgSurfaceImpl& xdg = xdg_of(resource);
    if (role_object_alive(xdg)) {
        wl_resource_post_error(xdg.error_target(), XDG_WM_BASE_ERROR_ROLE,
                               "xdg_surface was destroyed before its role object");
        return;
    }
    wl_resource_destroy(resource);
}

// Whether the surface may take `role` through this xdg_surface; raises the role error if not.
bool may_take(XdgSurfaceImpl& xdg, const char* role) {
    if (!xdg.role_made && xdg.surface().role_allows(role)) return true;
    wl_resource_post_error(xdg.error_target(), XDG_WM_BASE_ERROR_ROLE, "%s", already_has_role);
    return false;
}

void get_toplevel(wl_client*, wl_resource* resource, uint32_t id) {
    XdgSurfaceImpl& xdg = xdg_of(resource);
    if (xdg.surface_ptr == nullptr || !may_take(xdg, "xdg_toplevel")) return;
    xdg.surface().give_role("xdg_toplevel");
    make_toplevel(xdg, id);
}

void get_popup(wl_client*, wl_resource* resource, uint32_t id, wl_resource* parent, wl_resource* positioner) {
    XdgSurfaceImpl& xdg = xdg_of(resource);
    if (xdg.surface_ptr == nullptr || !may_take(xdg, "xdg_popup")) return;
    const Positioner& rules = positioner_of(positioner);
    if (!rules.complete) {
        wl_resource_post_error(xdg.error_target(), XDG_WM_BASE_ERROR_INVALID_POSITIONER,
                               "the positioner needs a size and an anchor rectangle");
        return;
    }
    XdgSurfaceImpl* parent_xdg = parent != nullptr ? &xdg_of(parent) : nullptr;
    if (parent_xdg != nullptr && (parent_xdg->surface_ptr == nullptr || !role_object_alive(*parent_xdg))) {
        wl_resource_post_error(xdg.error_target(), XDG_WM_BASE_ERROR_INVALID_POPUP_PARENT,
                               "the popup's parent has no role");
        return;
    }
    xdg.surface().give_role("xdg_popup");
    make_popup(xdg, id, parent_xdg, rules);
}

void set_window_geometry(wl_client*, wl_resource* resource, int32_t x, int32_t y, int32_t width, int32_t height) {
    XdgSurfaceImpl& xdg = xdg_of(resource);
    if (xdg.surface_ptr == nullptr || !has_role(xdg)) return;
    if (width <= 0 || height <= 0) {
        wl_resource_post_error(resource, XDG_SURFACE_ERROR_INVALID_SIZE,
                               "the window geometry must have a positive size");
        return;
    }
    xdg.surface().pending.window_geometry = Rect{x, y, width, height};
}

void ack_configure(wl_client*, wl_resource* resource, uint32_t serial) {
    XdgSurfaceImpl& xdg = xdg_of(resource);
    if (xdg.surface_ptr == nullptr || !has_role(xdg)) return;
    bool known = xdg.toplevel != nullptr ? xdg.toplevel->configures.ack(serial) : xdg.popup->configures.ack(serial);
    if (!known) {
        wl_resource_post_error(xdg.error_target(), XDG_WM_BASE_ERROR_INVALID_SURFACE_STATE,
                               "wrong configure serial: %u", serial);
        return;
    }
    xdg.configured = true;
    xdg.shell->hooks().configure_acked(xdg.surface(), serial);
}

const struct xdg_surface_interface xdg_surface_implementation = {
    .destroy = destroy,
    .get_toplevel = get_toplevel,
    .get_popup = get_popup,
    .set_window_geometry = set_window_geometry,
    .ack_configure = ack_configure,
};

void xdg_surface_destroyed(wl_resource* resource) {
    std::unique_ptr<XdgSurfaceImpl> xdg(&xdg_of(resource));
    if (xdg->toplevel != nullptr) xdg->toplevel->end();
    if (xdg->popup != nullptr) xdg->popup->end();
    if (xdg->surface_ptr != nullptr) xdg->surface_ptr->xdg = nullptr;
    if (wl_resource* wm_base = xdg->wm_base.get()) --live_xdg_surfaces(wm_base);
}

}  // namespace

void create_xdg_surface(wl_client* client, wl_resource* wm_base, uint32_t id, wl_resource* surface_resource) {
    wl_resource* resource = make_resource(client, xdg_surface_interface, wl_resource_get_version(wm_base), id);
    if (resource == nullptr) return;
    SurfaceImpl& surface = *SurfaceImpl::from(surface_resource);
    auto xdg = std::make_unique<XdgSurfaceImpl>();
    xdg->shell = surface.shell;
    xdg->resource = resource;
    xdg->wm_base = WeakResource(wm_base);
    ++live_xdg_surfaces(wm_base);
    XdgSurfaceImpl& made = *xdg;
    wl_resource_set_implementation(resource, &xdg_surface_implementation, xdg.release(), xdg_surface_destroyed);

    if (surface.xdg != nullptr) {
        wl_resource_post_error(resource, XDG_SURFACE_ERROR_ALREADY_CONSTRUCTED,
                               "the surface already has an xdg_surface");
        return;
    }
    if (!surface.role.empty() && surface.role != "xdg_toplevel" && surface.role != "xdg_popup") {
        wl_resource_post_error(wm_base, XDG_WM_BASE_ERROR_ROLE, "%s", already_has_role);
        return;
    }
    if (surface.attached || (surface.pending.buffer && *surface.pending.buffer)) {
        wl_resource_post_error(resource, XDG_SURFACE_ERROR_UNCONFIGURED_BUFFER,
                               "the surface has a buffer before its xdg_surface");
        return;
    }
    made.surface_ptr = &surface;
    surface.xdg = &made;
}

bool xdg_commit_allowed(SurfaceImpl& surface) {
    if (surface.xdg == nullptr || surface.xdg->configured) return true;
    if (!surface.pending.buffer || !*surface.pending.buffer) return true;
    wl_resource_post_error(surface.xdg->resource, XDG_SURFACE_ERROR_UNCONFIGURED_BUFFER,
                           "a buffer was committed before the first configure was acknowledged");
    return false;
}

void xdg_applied(SurfaceImpl& surface, bool unmapped) {
    XdgSurfaceImpl* xdg = surface.xdg;
    if (xdg == nullptr) return;
    if (PopupImpl* popup = xdg->popup) popup->configures.commit();
    if (ToplevelImpl* toplevel = xdg->toplevel) {
        toplevel->configures.commit();
        // An unmapped toplevel starts over: initial commit, configure, acknowledgement.
        if (unmapped) {
            toplevel->configures.reset();
            xdg->configured = false;
        }
    }
}

void xdg_surface_gone(SurfaceImpl& surface) {
    if (XdgSurfaceImpl* xdg = surface.xdg) {
        if (xdg->toplevel != nullptr) xdg->toplevel->end();
        if (xdg->popup != nullptr) xdg->popup->end();
        xdg->surface_ptr = nullptr;
        surface.xdg = nullptr;
    }
    for (PopupImpl* popup : surface.child_popups) popup->parent = nullptr;
    surface.child_popups.clear();
}

}  // namespace velmora::wayland::detail
