// Logical geometry of outputs: zxdg_output_manager_v1 at version 3. Each xdg output
// follows its output: a change of position, logical size or description is told to it
// too, closed by wl_output.done from version 3 on and by its own done before.
#include "xdg-output-unstable-v1-server-protocol.h"

#include "linked_resource.hpp"
#include "output_state.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

// From version 3 on the output's own done event closes an update.
constexpr int done_by_the_output = 3;

const struct zxdg_output_v1_interface output_implementation = {
    .destroy = detail::destroy_request,
};

void send_logical_size(wl_resource* resource, const OutputDescription& output) {
    LogicalSize size = logical_size(output);
    zxdg_output_v1_send_logical_size(resource, size.width, size.height);
}

void get_xdg_output(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* output) {
    wl_resource* resource = detail::make_resource(client, zxdg_output_v1_interface,
                                                  wl_resource_get_version(manager), id);
    if (resource == nullptr) return;
    const auto& state = detail::output_state(output);
    detail::link(resource, &output_implementation, state, state->xdg_outputs);
    const OutputDescription& described = state->described;
    int version = wl_resource_get_version(resource);
    zxdg_output_v1_send_logical_position(resource, described.x, described.y);
    send_logical_size(resource, described);
    if (version >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION)
        zxdg_output_v1_send_name(resource, described.name.c_str());
    if (version >= ZXDG_OUTPUT_V1_DESCRIPTION_SINCE_VERSION)
        zxdg_output_v1_send_description(resource, described.description.c_str());
    if (version >= done_by_the_output) {
        if (wl_resource_get_version(output) >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(output);
    } else {
        zxdg_output_v1_send_done(resource);
    }
}

const struct zxdg_output_manager_v1_interface xdg_output_implementation = {
    .destroy = detail::destroy_request,
    .get_xdg_output = get_xdg_output,
};

}  // namespace

bool detail::restate_xdg_outputs(Output::State& state, const OutputDescription& before) {
    const OutputDescription& now = state.described;
    const bool position = before.x != now.x || before.y != now.y;
    const bool size = logical_size(before) != logical_size(now);
    const bool description = before.description != now.description;
    if (!position && !size && !description) return false;
    wl_resource* resource = nullptr;
    wl_resource_for_each(resource, &state.xdg_outputs) {
        int version = wl_resource_get_version(resource);
        if (position) zxdg_output_v1_send_logical_position(resource, now.x, now.y);
        if (size) send_logical_size(resource, now);
        // Before version 3 the description stays what it was at creation.
        if (version >= done_by_the_output) {
            if (description) zxdg_output_v1_send_description(resource, now.description.c_str());
        } else if (position || size) {
            zxdg_output_v1_send_done(resource);
        }
    }
    return true;
}

Global xdg_output_global(Display& display) {
    return detail::plain_global(display, zxdg_output_manager_v1_interface, 3, Visibility::everyone,
                                xdg_output_implementation);
}

}  // namespace velmora::wayland
