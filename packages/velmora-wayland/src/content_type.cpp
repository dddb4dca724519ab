// Content-type hints of surfaces: wp_content_type_manager_v1. The page shows every surface the
// same way, so a hint is taken and has no effect; each surface's record of its one hint object
// hangs on it as a destroy listener and goes with it.
#include "content-type-v1-server-protocol.h"

#include <memory>

#include "resource.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

struct Record {
    wl_listener surface_gone{};
    // The surface's wp_content_type_v1, while it lives.
    wl_resource* object = nullptr;
};

// libwayland unlinks the listener before it runs. The object outlives the surface inert.
void surface_gone(wl_listener* listener, void*) {
    Record* record = wl_container_of(listener, record, surface_gone);
    if (record->object != nullptr) wl_resource_set_user_data(record->object, nullptr);
    delete record;
}

Record& record_of(wl_resource* surface) {
    if (wl_listener* listener = wl_resource_get_destroy_listener(surface, surface_gone)) {
        Record* record = wl_container_of(listener, record, surface_gone);
        return *record;
    }
    auto record = std::make_unique<Record>();
    record->surface_gone.notify = surface_gone;
    wl_resource_add_destroy_listener(surface, &record->surface_gone);
    return *record.release();
}

const struct wp_content_type_v1_interface object_implementation = {
    .destroy = detail::destroy_request,
    .set_content_type = [](wl_client*, wl_resource*, uint32_t) {},
};

void object_gone(wl_resource* object) {
    if (auto* record = static_cast<Record*>(wl_resource_get_user_data(object))) record->object = nullptr;
}

void get_surface_content_type(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* surface) {
    Record& record = record_of(surface);
    if (record.object != nullptr) {
        wl_resource_post_error(manager, WP_CONTENT_TYPE_MANAGER_V1_ERROR_ALREADY_CONSTRUCTED,
                               "the surface already has a content type object");
        return;
    }
    wl_resource* object =
        detail::make_resource(client, wp_content_type_v1_interface, wl_resource_get_version(manager), id);
    if (object == nullptr) return;
    wl_resource_set_implementation(object, &object_implementation, &record, object_gone);
    record.object = object;
}

const struct wp_content_type_manager_v1_interface content_type_implementation = {
    .destroy = detail::destroy_request,
    .get_surface_content_type = get_surface_content_type,
};

}  // namespace

Global content_type_global(Display& display) {
    return detail::plain_global(display, wp_content_type_manager_v1_interface, 1, Visibility::everyone,
                                content_type_implementation);
}

}  // namespace velmora::wayland
