// Preferred fractional scales of surfaces: wp_fractional_scale_manager_v1. Each surface's
// record hangs on it as a destroy listener, found again through it and gone with it.
#include "fractional-scale-v1-server-protocol.h"

#include <memory>
#include <utility>

#include "resource.hpp"
#include "velmora/wayland/fractional_scale.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

struct FractionalScaleRecord {
    wl_listener surface_gone{};
    std::optional<OutputScale> preferred;
    // The surface's wp_fractional_scale_v1, while it lives.
    wl_resource* object = nullptr;
};

// libwayland unlinks the listener before it runs. The object outlives the surface
// without effect.
void fractional_scale_surface_gone(wl_listener* listener, void*) {
    FractionalScaleRecord* record = wl_container_of(listener, record, surface_gone);
    if (record->object != nullptr) wl_resource_set_user_data(record->object, nullptr);
    delete record;
}

FractionalScaleRecord* fractional_scale_record_of(wl_resource* surface) {
    wl_listener* listener = wl_resource_get_destroy_listener(surface, fractional_scale_surface_gone);
    if (listener == nullptr) return nullptr;
    FractionalScaleRecord* record = wl_container_of(listener, record, surface_gone);
    return record;
}

FractionalScaleRecord& made_record_of(wl_resource* surface) {
    if (FractionalScaleRecord* record = fractional_scale_record_of(surface)) return *record;
    auto record = std::make_unique<FractionalScaleRecord>();
    record->surface_gone.notify = fractional_scale_surface_gone;
    wl_resource_add_destroy_listener(surface, &record->surface_gone);
    return *record.release();
}

void send_preferred(wl_resource* object, OutputScale scale) {
    wp_fractional_scale_v1_send_preferred_scale(object, scale.preferred_120());
}

const struct wp_fractional_scale_v1_interface fractional_scale_object_implementation = {
    .destroy = detail::destroy_request,
};

void fractional_scale_object_gone(wl_resource* object) {
    if (auto* record = static_cast<FractionalScaleRecord*>(wl_resource_get_user_data(object))) record->object = nullptr;
}

using Made = std::shared_ptr<const FractionalScaleMade>;

void get_fractional_scale(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* surface) {
    FractionalScaleRecord& record = made_record_of(surface);
    if (record.object != nullptr) {
        wl_resource_post_error(manager, WP_FRACTIONAL_SCALE_MANAGER_V1_ERROR_FRACTIONAL_SCALE_EXISTS,
                               "the surface already has a fractional_scale object associated");
        return;
    }
    wl_resource* object = detail::make_resource(client, wp_fractional_scale_v1_interface,
                                                wl_resource_get_version(manager), id);
    if (object == nullptr) return;
    wl_resource_set_implementation(object, &fractional_scale_object_implementation, &record, fractional_scale_object_gone);
    record.object = object;
    if (record.preferred) send_preferred(object, *record.preferred);
    const Made& made = *static_cast<const Made*>(wl_resource_get_user_data(manager));
    if (*made) (*made)(surface);
}

const struct wp_fractional_scale_manager_v1_interface fractional_scale_implementation = {
    .destroy = detail::destroy_request,
    .get_fractional_scale = get_fractional_scale,
};

}  // namespace

void prefer_scale(wl_resource* surface, OutputScale scale) {
    FractionalScaleRecord& record = made_record_of(surface);
    if (record.preferred && *record.preferred == scale) return;
    if (record.object != nullptr) send_preferred(record.object, scale);
    record.preferred = scale;
}

std::optional<OutputScale> preferred_scale(wl_resource* surface) {
    const FractionalScaleRecord* record = fractional_scale_record_of(surface);
    return record != nullptr ? record->preferred : std::nullopt;
}

Global fractional_scale_global(Display& display, FractionalScaleMade made) {
    auto shared = std::make_shared<const FractionalScaleMade>(std::move(made));
    return Global(display, wp_fractional_scale_manager_v1_interface, 1, Visibility::everyone,
                  [shared](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource =
                          detail::make_resource(client, wp_fractional_scale_manager_v1_interface, version, id);
                      if (resource != nullptr) detail::implement(resource, &fractional_scale_implementation, std::make_unique<Made>(shared));
                  });
}

}  // namespace velmora::wayland
