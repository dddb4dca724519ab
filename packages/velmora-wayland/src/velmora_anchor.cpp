// Anchors of toplevels, the desktop's own protocol: velmora_anchor_manager_v1. The anchor
// is double-buffered state of the toplevel's wl_surface; one anchor object per toplevel.
#include "velmora-anchor-v1-server-protocol.h"

#include "resource.hpp"
#include "velmora/utf8.hpp"
#include "velmora/wayland/globals.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland {

namespace {

// The toplevel's wl_surface, gone with it; empty for an anchor made for a dead toplevel.
WeakResource& velmora_anchor_surface_of(wl_resource* resource) {
    return *static_cast<WeakResource*>(wl_resource_get_user_data(resource));
}

void set_anchor(wl_client*, wl_resource* resource, const char* anchor) {
    detail::SurfaceImpl* surface = detail::SurfaceImpl::from(velmora_anchor_surface_of(resource).get());
    if (surface == nullptr) return;
    surface->pending_anchor = anchor != nullptr ? std::optional(utf8::sanitized(anchor)) : std::nullopt;
}

const struct velmora_toplevel_anchor_v1_interface anchor_implementation = {
    .destroy = detail::destroy_request,
    .set_anchor = set_anchor,
};

void get_toplevel_anchor(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* toplevel_resource) {
    wl_resource* resource =
        detail::make_resource(client, velmora_toplevel_anchor_v1_interface, wl_resource_get_version(manager), id);
    if (resource == nullptr) return;
    Toplevel* toplevel = Toplevel::from_resource(toplevel_resource);
    detail::SurfaceImpl* surface = toplevel != nullptr ? &detail::SurfaceImpl::of(toplevel->surface()) : nullptr;
    bool second = surface != nullptr && surface->anchored;
    auto watched = std::make_unique<WeakResource>(surface != nullptr && !second ? surface->resource : nullptr);
    wl_resource_set_implementation(resource, &anchor_implementation, watched.release(), [](wl_resource* r) {
        std::unique_ptr<WeakResource> gone(&velmora_anchor_surface_of(r));
        // The anchor goes with the next commit, and the toplevel may have a new object.
        if (detail::SurfaceImpl* surface = detail::SurfaceImpl::from(gone->get())) {
            surface->pending_anchor.reset();
            surface->anchored = false;
        }
    });
    if (second) {
        wl_resource_post_error(resource, 0, "the toplevel already has an anchor object");
        return;
    }
    if (surface != nullptr) surface->anchored = true;
}

const struct velmora_anchor_manager_v1_interface velmora_anchor_implementation = {
    .destroy = detail::destroy_request,
    .get_toplevel_anchor = get_toplevel_anchor,
};

}  // namespace

Global anchor_global(Display& display) {
    return detail::plain_global(display, velmora_anchor_manager_v1_interface, 1, Visibility::everyone, velmora_anchor_implementation);
}

}  // namespace velmora::wayland
