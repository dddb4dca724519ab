// Clipboard managers' control of the selections: ext_data_control_manager_v1, hidden from
// sandboxed clients. Its devices see and set both selections whatever the keyboard focus.
#include "ext-data-control-v1-server-protocol.h"

#include "data_control.hpp"

namespace velmora::wayland::detail {

namespace {

const SourceEvents ext_data_control_source_events = {
    .send = ext_data_control_source_v1_send_send,
    .cancelled = ext_data_control_source_v1_send_cancelled,
};

const struct ext_data_control_source_v1_interface ext_data_control_source_implementation = {
    .offer =
        [](wl_client*, wl_resource* source, const char* mime_type) {
            control_source_offer(source, mime_type, EXT_DATA_CONTROL_SOURCE_V1_ERROR_INVALID_OFFER);
        },
    .destroy = destroy_request,
};

const struct ext_data_control_offer_v1_interface ext_data_control_offer_implementation = {
    .receive = offer_receive,
    .destroy = destroy_request,
};

const struct ext_data_control_device_v1_interface ext_data_control_device_implementation = {
    .set_selection =
        [](wl_client*, wl_resource* device, wl_resource* source) {
            control_set(device, source, SelectionKind::clipboard, EXT_DATA_CONTROL_DEVICE_V1_ERROR_USED_SOURCE);
        },
    .destroy = destroy_request,
    .set_primary_selection =
        [](wl_client*, wl_resource* device, wl_resource* source) {
            control_set(device, source, SelectionKind::primary, EXT_DATA_CONTROL_DEVICE_V1_ERROR_USED_SOURCE);
        },
};

void ext_data_control_create_data_source(wl_client* client, wl_resource* manager, uint32_t id) {
    create_source(client, manager, id, ext_data_control_source_v1_interface, &ext_data_control_source_implementation, ext_data_control_source_events);
}

void ext_data_control_get_data_device(wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
    Selections::Core& core = *core_of_manager(manager);
    wl_resource* device = create_device(client, manager, id, ext_data_control_device_v1_interface, &ext_data_control_device_implementation,
                                        core.ext_control_devices);
    if (device != nullptr) tell_new_device(core, device, ext_control_family);
}

const struct ext_data_control_manager_v1_interface ext_data_control_manager_implementation = {
    .create_data_source = ext_data_control_create_data_source,
    .get_data_device = ext_data_control_get_data_device,
    .destroy = destroy_request,
};

}  // namespace

const DeviceFamily ext_control_family = {
    .offer_interface = ext_data_control_offer_v1_interface,
    .offer_implementation = &ext_data_control_offer_implementation,
    .data_offer = ext_data_control_device_v1_send_data_offer,
    .offer = ext_data_control_offer_v1_send_offer,
    .clipboard = ext_data_control_device_v1_send_selection,
    .primary = ext_data_control_device_v1_send_primary_selection,
    .primary_since = EXT_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION_SINCE_VERSION,
    .follows_focus = false,
};

Global ext_data_control_global(Display& display, std::shared_ptr<Selections::Core> core) {
    return manager_global(display, ext_data_control_manager_v1_interface, 1, Visibility::privileged, &ext_data_control_manager_implementation,
                          std::move(core));
}

}  // namespace velmora::wayland::detail
