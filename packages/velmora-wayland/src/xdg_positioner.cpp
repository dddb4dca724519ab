// xdg_positioner objects: the rules a popup is placed by, copied when a popup is made or
// repositioned.
#include "xdg-shell-server-protocol.h"

#include "resource.hpp"
#include "xdg_impl.hpp"

namespace velmora::wayland::detail {

namespace {

void refuse(wl_resource* resource, const char* message) {
    wl_resource_post_error(resource, XDG_POSITIONER_ERROR_INVALID_INPUT, "%s", message);
}

struct Made {
    bool size = false;
    bool anchor_rect = false;
};

// The positioner's rules together with which of the required requests were made.
struct PositionerData {
    Positioner rules;
    Made made;
};

PositionerData& data_of(wl_resource* resource) {
    return *static_cast<PositionerData*>(wl_resource_get_user_data(resource));
}

void set_size(wl_client*, wl_resource* resource, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return refuse(resource, "the size must be positive");
    PositionerData& data = data_of(resource);
    data.rules.size = {width, height};
    data.made.size = true;
    data.rules.complete = data.made.anchor_rect;
}

void set_anchor_rect(wl_client*, wl_resource* resource, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return refuse(resource, "the anchor rectangle's size must not be negative");
    PositionerData& data = data_of(resource);
    data.rules.anchor_rect = {x, y, width, height};
    data.made.anchor_rect = true;
    data.rules.complete = data.made.size;
}

void set_anchor(wl_client*, wl_resource* resource, uint32_t anchor) {
    if (anchor > XDG_POSITIONER_ANCHOR_BOTTOM_RIGHT) return refuse(resource, "invalid anchor");
    data_of(resource).rules.anchor = static_cast<Edges>(anchor);
}

void set_gravity(wl_client*, wl_resource* resource, uint32_t gravity) {
    if (gravity > XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT) return refuse(resource, "invalid gravity");
    data_of(resource).rules.gravity = static_cast<Edges>(gravity);
}

void set_constraint_adjustment(wl_client*, wl_resource* resource, uint32_t adjustment) {
    constexpr uint32_t known =
        adjust::slide_x | adjust::slide_y | adjust::flip_x | adjust::flip_y | adjust::resize_x | adjust::resize_y;
    if ((adjustment & ~known) != 0) return refuse(resource, "invalid constraint adjustment");
    data_of(resource).rules.constraint_adjustment = adjustment;
}

const struct xdg_positioner_interface xdg_positioner_implementation = {
    .destroy = destroy_request,
    .set_size = set_size,
    .set_anchor_rect = set_anchor_rect,
    .set_anchor = set_anchor,
    .set_gravity = set_gravity,
    .set_constraint_adjustment = set_constraint_adjustment,
    .set_offset =
        [](wl_client*, wl_resource* resource, int32_t x, int32_t y) {
            data_of(resource).rules.offset = {x, y};
        },
    .set_reactive = [](wl_client*, wl_resource* resource) { data_of(resource).rules.reactive = true; },
    .set_parent_size =
        [](wl_client*, wl_resource* resource, int32_t width, int32_t height) {
            data_of(resource).rules.parent_size = Size{width, height};
        },
    .set_parent_configure = [](wl_client*, wl_resource* resource,
                               uint32_t serial) { data_of(resource).rules.parent_configure = serial; },
};

}  // namespace

void create_positioner(wl_client* client, wl_resource* wm_base, uint32_t id) {
    wl_resource* resource = make_resource(client, xdg_positioner_interface, wl_resource_get_version(wm_base), id);
    if (resource != nullptr) implement(resource, &xdg_positioner_implementation, std::make_unique<PositionerData>());
}

const Positioner& positioner_of(wl_resource* positioner) { return data_of(positioner).rules; }

}  // namespace velmora::wayland::detail
