// wl_surface: requests fill the pending state, commit applies it (or caches it for a
// synchronized subsurface) and then tells the compositor, surface by surface.
#include <wayland-server-protocol.h>

#include <utility>

#include "region_resource.hpp"
#include "resource.hpp"
#include "surface_impl.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland {

namespace detail {

namespace {

SurfaceImpl& surface_of(wl_resource* resource) {
    return *static_cast<SurfaceImpl*>(wl_resource_get_user_data(resource));
}

void attach(wl_client*, wl_resource* resource, wl_resource* buffer, int32_t x, int32_t y) {
    SurfaceImpl& surface = surface_of(resource);
    if (wl_resource_get_version(resource) >= WL_SURFACE_OFFSET_SINCE_VERSION) {
        if (x != 0 || y != 0) {
            wl_resource_post_error(resource, WL_SURFACE_ERROR_INVALID_OFFSET,
                                   "Passing non-zero x,y is protocol violation since versions 5");
            return;
        }
    } else {
        surface.pending.offset = Point{x, y};
    }
    surface.pending.buffer = BufferRef(buffer);
}

void frame(wl_client* client, wl_resource* resource, uint32_t id) {
    wl_resource* callback = make_resource(client, wl_callback_interface, 1, id);
    if (callback == nullptr) return;
    wl_resource_set_implementation(callback, nullptr, nullptr, nullptr);
    surface_of(resource).pending.frame_callbacks.emplace_back(callback);
}

void set_buffer_transform(wl_client*, wl_resource* resource, int32_t transform) {
    // An unknown transform is ignored rather than refused.
    if (transform < WL_OUTPUT_TRANSFORM_NORMAL || transform > WL_OUTPUT_TRANSFORM_FLIPPED_270) return;
    surface_of(resource).pending.buffer_transform = transform;
}

void set_buffer_scale(wl_client*, wl_resource* resource, int32_t scale) {
    if (scale < 1) {
        wl_resource_post_error(resource, WL_SURFACE_ERROR_INVALID_SCALE, "Scale must be positive");
        return;
    }
    surface_of(resource).pending.buffer_scale = scale;
}

const struct wl_surface_interface surface_implementation = {
    .destroy = destroy_request,
    .attach = attach,
    .damage =
        [](wl_client*, wl_resource* resource, int32_t x, int32_t y, int32_t width, int32_t height) {
            surface_of(resource).pending.damage.push_back({x, y, width, height});
        },
    .frame = frame,
    .set_opaque_region = [](wl_client*, wl_resource* resource,
                            wl_resource* region) { surface_of(resource).pending.opaque_region = region_copy(region); },
    .set_input_region = [](wl_client*, wl_resource* resource,
                           wl_resource* region) { surface_of(resource).pending.input_region = region_copy(region); },
    .commit = [](wl_client*, wl_resource* resource) { surface_of(resource).commit(); },
    .set_buffer_transform = set_buffer_transform,
    .set_buffer_scale = set_buffer_scale,
    .damage_buffer =
        [](wl_client*, wl_resource* resource, int32_t x, int32_t y, int32_t width, int32_t height) {
            surface_of(resource).pending.buffer_damage.push_back({x, y, width, height});
        },
    .offset =
        [](wl_client*, wl_resource* resource, int32_t x, int32_t y) {
            surface_of(resource).pending.offset = Point{x, y};
        },
};

// Makes `state` current on `surface`, then applies the cached state of every synchronized
// child, depth first; `applied` collects the surfaces in that order.
void apply(SurfaceImpl& surface, PendingState state, std::vector<SurfaceImpl*>& applied) {
    if (!viewport_allows(surface, state)) return;
    bool had_buffer = static_cast<bool>(surface.attached);
    bool unmapped = false;
    if (state.buffer) {
        surface.attached = BufferRef(state.buffer->resource());
        unmapped = had_buffer && !surface.attached;
    }
    std::move(state).apply_to(surface.state);
    surface.state.anchor = surface.pending_anchor;

    // Positions and stacking of the children take effect with the parent's state.
    surface.order = surface.pending_order;
    for (SurfaceImpl* child : surface.order) {
        if (child == &surface) continue;
        if (auto& position = child->subsurface->pending_position) {
            child->subsurface->position = *position;
            position.reset();
        }
    }
    xdg_applied(surface, unmapped);
    applied.push_back(&surface);

    std::vector<SurfaceImpl*> children = surface.order;
    for (SurfaceImpl* child : children) {
        if (child == &surface || !child->cached || !child->effectively_synchronized()) continue;
        PendingState cached = std::move(*child->cached);
        child->cached.reset();
        apply(*child, std::move(cached), applied);
    }
}

void tell_applied(SurfaceImpl& root, PendingState state) {
    std::vector<SurfaceImpl*> applied;
    Shell shell = root.shell;
    apply(root, std::move(state), applied);
    for (SurfaceImpl* surface : applied) shell->hooks().committed(*surface);
}

}  // namespace

SurfaceImpl* SurfaceImpl::from(wl_resource* resource) {
    if (resource == nullptr || !wl_resource_instance_of(resource, &wl_surface_interface, &surface_implementation))
        return nullptr;
    return static_cast<SurfaceImpl*>(wl_resource_get_user_data(resource));
}

bool SurfaceImpl::role_allows(std::string_view wanted) const {
    return role.empty() || (role == wanted && !has_role_object());
}

bool SurfaceImpl::has_role_object() const {
    return subsurface != nullptr || (xdg != nullptr && (xdg->toplevel != nullptr || xdg->popup != nullptr));
}

bool SurfaceImpl::effectively_synchronized() const {
    for (const SurfaceImpl* at = this; at->subsurface != nullptr && at->subsurface->parent != nullptr;
         at = at->subsurface->parent) {
        if (at->subsurface->sync) return true;
    }
    return false;
}

void SurfaceImpl::commit() {
    if (!xdg_commit_allowed(*this)) return;
    PendingState state = std::exchange(pending, PendingState{});
    if (effectively_synchronized()) {
        if (!cached) cached.emplace();
        cached->absorb(std::move(state));
        return;
    }
    if (cached) {
        cached->absorb(std::move(state));
        state = std::move(*cached);
        cached.reset();
    }
    tell_applied(*this, std::move(state));
}

void apply_cached(SurfaceImpl& surface) {
    if (!surface.cached || surface.effectively_synchronized()) return;
    PendingState state = std::move(*surface.cached);
    surface.cached.reset();
    tell_applied(surface, std::move(state));
}

void SurfaceImpl::destroyed() {
    xdg_surface_gone(*this);
    if (subsurface != nullptr) unlink_subsurface(*subsurface);
    orphan_children(*this);
    if (viewport != nullptr) viewport_surface_gone(*viewport);
    shell->hooks().surface_destroyed(*this);
}

void create_surface(wl_client* client, wl_resource* compositor, uint32_t id) {
    wl_resource* resource = make_resource(client, wl_surface_interface, wl_resource_get_version(compositor), id);
    if (resource == nullptr) return;
    Shell shell = shell_of(wl_client_get_display(client));
    auto surface = std::make_unique<SurfaceImpl>(std::move(shell), resource);
    wl_resource_set_implementation(resource, &surface_implementation, surface.release(), [](wl_resource* r) {
        std::unique_ptr<SurfaceImpl> gone(&surface_of(r));
        gone->destroyed();
    });
}

}  // namespace detail

using detail::SurfaceImpl;

Surface* Surface::from_resource(wl_resource* resource) { return SurfaceImpl::from(resource); }

wl_resource* Surface::resource() const { return SurfaceImpl::of(*this).resource; }

wl_client* Surface::client() const { return wl_resource_get_client(resource()); }

std::string_view Surface::role() const { return SurfaceImpl::of(*this).role; }

bool Surface::give_role(std::string_view role) {
    SurfaceImpl& surface = SurfaceImpl::of(*this);
    if (!surface.role_allows(role)) return false;
    surface.role = role;
    return true;
}

SurfaceState& Surface::current() { return SurfaceImpl::of(*this).state; }

const SurfaceState& Surface::current() const { return SurfaceImpl::of(*this).state; }

Buffer* Surface::buffer() const { return SurfaceImpl::of(*this).attached.get(); }

Surface* Surface::parent() const {
    const SurfaceImpl& surface = SurfaceImpl::of(*this);
    return surface.subsurface != nullptr ? surface.subsurface->parent : nullptr;
}

Point Surface::position() const {
    const SurfaceImpl& surface = SurfaceImpl::of(*this);
    return surface.subsurface != nullptr ? surface.subsurface->position : Point{};
}

std::vector<Surface*> Surface::children() const {
    const SurfaceImpl& surface = SurfaceImpl::of(*this);
    std::vector<Surface*> children;
    for (SurfaceImpl* child : surface.order)
        if (child != &surface) children.push_back(child);
    return children;
}

bool Surface::synchronized() const { return SurfaceImpl::of(*this).effectively_synchronized(); }

Toplevel* Surface::toplevel() const {
    const SurfaceImpl& surface = SurfaceImpl::of(*this);
    return surface.xdg != nullptr ? surface.xdg->toplevel : nullptr;
}

Popup* Surface::popup() const {
    const SurfaceImpl& surface = SurfaceImpl::of(*this);
    return surface.xdg != nullptr ? surface.xdg->popup : nullptr;
}

void Surface::send_enter(wl_resource* output) {
    if (wl_resource_get_client(output) == client()) wl_surface_send_enter(resource(), output);
}

void Surface::send_leave(wl_resource* output) {
    if (wl_resource_get_client(output) == client()) wl_surface_send_leave(resource(), output);
}

FrameCallback& FrameCallback::operator=(FrameCallback&& other) noexcept {
    if (this != &other) {
        if (wl_resource* callback = callback_.get()) wl_resource_destroy(callback);
        callback_ = std::move(other.callback_);
    }
    return *this;
}

FrameCallback::~FrameCallback() {
    if (wl_resource* callback = callback_.get()) wl_resource_destroy(callback);
}

void FrameCallback::done(uint32_t time_ms) {
    wl_resource* callback = callback_.get();
    if (callback == nullptr) return;
    wl_callback_send_done(callback, time_ms);
    wl_resource_destroy(callback);
}

}  // namespace velmora::wayland
