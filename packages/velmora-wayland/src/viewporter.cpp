// Cropping and scaling of surfaces: wp_viewporter and its wp_viewport objects, whose
// source rectangle and destination size are double-buffered surface state.
#include "viewporter-server-protocol.h"

#include <wayland-server-protocol.h>

#include <cmath>

#include "resource.hpp"
#include "surface_impl.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace detail {

struct ViewportImpl {
    wl_resource* resource = nullptr;
    // nullptr once the surface is gone; the requests then raise no_surface.
    SurfaceImpl* surface = nullptr;
};

namespace {

ViewportImpl& viewport_of(wl_resource* resource) {
    return *static_cast<ViewportImpl*>(wl_resource_get_user_data(resource));
}

SurfaceImpl* surface_or_error(wl_resource* resource) {
    SurfaceImpl* surface = viewport_of(resource).surface;
    if (surface == nullptr)
        wl_resource_post_error(resource, WP_VIEWPORT_ERROR_NO_SURFACE, "the viewport's wl_surface is gone");
    return surface;
}

void set_source(wl_client*, wl_resource* resource, wl_fixed_t x, wl_fixed_t y, wl_fixed_t width, wl_fixed_t height) {
    SurfaceImpl* surface = surface_or_error(resource);
    if (surface == nullptr) return;
    wl_fixed_t unset = wl_fixed_from_int(-1);
    if (x == unset && y == unset && width == unset && height == unset) {
        surface->pending.viewport_source = std::optional<RectF>{};
        return;
    }
    if (x < 0 || y < 0 || width <= 0 || height <= 0) {
        wl_resource_post_error(resource, WP_VIEWPORT_ERROR_BAD_VALUE,
                               "the source needs a non-negative origin and a positive size");
        return;
    }
    surface->pending.viewport_source = std::optional<RectF>(
        RectF{wl_fixed_to_double(x), wl_fixed_to_double(y), wl_fixed_to_double(width), wl_fixed_to_double(height)});
}

void set_destination(wl_client*, wl_resource* resource, int32_t width, int32_t height) {
    SurfaceImpl* surface = surface_or_error(resource);
    if (surface == nullptr) return;
    if (width == -1 && height == -1) {
        surface->pending.viewport_destination = std::optional<Size>{};
        return;
    }
    if (width <= 0 || height <= 0) {
        wl_resource_post_error(resource, WP_VIEWPORT_ERROR_BAD_VALUE, "the destination size must be positive");
        return;
    }
    surface->pending.viewport_destination = std::optional<Size>(Size{width, height});
}

const struct wp_viewport_interface viewport_implementation = {
    .destroy = destroy_request,
    .set_source = set_source,
    .set_destination = set_destination,
};

void get_viewport(wl_client* client, wl_resource* viewporter, uint32_t id, wl_resource* surface_resource) {
    SurfaceImpl& surface = *SurfaceImpl::from(surface_resource);
    if (surface.viewport != nullptr) {
        wl_resource_post_error(viewporter, WP_VIEWPORTER_ERROR_VIEWPORT_EXISTS, "the surface already has a viewport");
        return;
    }
    wl_resource* resource = make_resource(client, wp_viewport_interface, wl_resource_get_version(viewporter), id);
    if (resource == nullptr) return;
    auto viewport = std::make_unique<ViewportImpl>();
    viewport->resource = resource;
    viewport->surface = &surface;
    surface.viewport = viewport.get();
    wl_resource_set_implementation(resource, &viewport_implementation, viewport.release(), [](wl_resource* r) {
        std::unique_ptr<ViewportImpl> gone(&viewport_of(r));
        // The crop and scale go with the next commit.
        if (SurfaceImpl* surface = gone->surface) {
            surface->viewport = nullptr;
            surface->pending.viewport_source = std::optional<RectF>{};
            surface->pending.viewport_destination = std::optional<Size>{};
        }
    });
}

const struct wp_viewporter_interface viewporter_implementation = {
    .destroy = destroy_request,
    .get_viewport = get_viewport,
};

template <class T>
const T& effective(const std::optional<T>& pending, const T& current) {
    return pending ? *pending : current;
}

}  // namespace

bool viewport_allows(SurfaceImpl& surface, const PendingState& state) {
    const auto& source = effective(state.viewport_source, surface.state.viewport_source);
    if (!source || surface.viewport == nullptr) return true;
    const auto& destination = effective(state.viewport_destination, surface.state.viewport_destination);
    if (!destination && (source->width != std::floor(source->width) || source->height != std::floor(source->height))) {
        wl_resource_post_error(surface.viewport->resource, WP_VIEWPORT_ERROR_BAD_SIZE,
                               "a source of %g x %g without a destination is not a whole size", source->width,
                               source->height);
        return false;
    }
    Buffer* buffer = state.buffer ? state.buffer->get() : surface.attached.get();
    if (buffer == nullptr) return true;
    // The source is in surface coordinates: the buffer after its transform and scale.
    int32_t transform = effective(state.buffer_transform, surface.state.buffer_transform);
    double scale = effective(state.buffer_scale, surface.state.buffer_scale);
    Size size = buffer->size();
    bool quarter_turn = transform % 2 == 1;
    double width = (quarter_turn ? size.height : size.width) / scale;
    double height = (quarter_turn ? size.width : size.height) / scale;
    if (source->x + source->width > width || source->y + source->height > height) {
        wl_resource_post_error(surface.viewport->resource, WP_VIEWPORT_ERROR_OUT_OF_BUFFER,
                               "the source (%g, %g, %g x %g) reaches past the buffer's %g x %g", source->x, source->y,
                               source->width, source->height, width, height);
        return false;
    }
    return true;
}

void viewport_surface_gone(ViewportImpl& viewport) { viewport.surface = nullptr; }

}  // namespace detail

Global viewporter_global(Display& display) {
    return detail::plain_global(display, wp_viewporter_interface, 1, Visibility::everyone, detail::viewporter_implementation);
}

}  // namespace velmora::wayland
