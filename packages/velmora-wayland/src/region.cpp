// wl_region objects: the client adds and subtracts rectangles; surfaces take a copy.
#include "velmora/wayland/region.hpp"

#include <wayland-server-protocol.h>

#include "region_resource.hpp"
#include "resource.hpp"

namespace velmora::wayland {

namespace {

bool covers(const Rect& rect, Point point) {
    return point.x >= rect.x && point.y >= rect.y &&
           static_cast<int64_t>(point.x) < static_cast<int64_t>(rect.x) + rect.width &&
           static_cast<int64_t>(point.y) < static_cast<int64_t>(rect.y) + rect.height;
}

Region& region_of(wl_resource* resource) { return *static_cast<Region*>(wl_resource_get_user_data(resource)); }

const struct wl_region_interface region_implementation = {
    .destroy = detail::destroy_request,
    .add =
        [](wl_client*, wl_resource* region, int32_t x, int32_t y, int32_t width, int32_t height) {
            region_of(region).add({x, y, width, height});
        },
    .subtract =
        [](wl_client*, wl_resource* region, int32_t x, int32_t y, int32_t width, int32_t height) {
            region_of(region).subtract({x, y, width, height});
        },
};

}  // namespace

bool Region::contains(Point point) const {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step)
        if (covers(step->rect, point)) return step->add;
    return false;
}

namespace detail {

void create_region(wl_client* client, int version, uint32_t id) {
    wl_resource* resource = make_resource(client, wl_region_interface, version, id);
    if (resource != nullptr) implement(resource, &region_implementation, std::make_unique<Region>());
}

std::optional<Region> region_copy(wl_resource* region) {
    if (region == nullptr) return std::nullopt;
    return region_of(region);
}

}  // namespace detail

}  // namespace velmora::wayland
