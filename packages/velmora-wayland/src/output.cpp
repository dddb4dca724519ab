// One display of the desktop: a wl_output global at version 4, telling each client that
// binds it the output's geometry, mode, scale, name and description, and again whatever
// changes while it stays bound.
#include <wayland-server-protocol.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "linked_resource.hpp"
#include "output_state.hpp"
#include "velmora/invariant.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/surface.hpp"

namespace velmora::wayland {

namespace {

using State = Output::State;

const struct wl_output_interface output_implementation = {
    .release = detail::destroy_request,
};

void send_geometry(wl_resource* resource, const OutputDescription& output) {
    wl_output_send_geometry(resource, output.x, output.y, output.physical_width_mm,
                            output.physical_height_mm, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                            output.make.c_str(), output.model.c_str(), output.transform);
}

void send_mode(wl_resource* resource, const OutputDescription& output) {
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, output.width,
                        output.height, output.refresh_mhz);
}

void announce(wl_resource* resource, const OutputDescription& output) {
    int version = wl_resource_get_version(resource);
    send_geometry(resource, output);
    send_mode(resource, output);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(resource, output.scale.whole());
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION) wl_output_send_name(resource, output.name.c_str());
    if (version >= WL_OUTPUT_DESCRIPTION_SINCE_VERSION)
        wl_output_send_description(resource, output.description.c_str());
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(resource);
}

bool same_geometry(const OutputDescription& a, const OutputDescription& b) {
    return a.x == b.x && a.y == b.y && a.physical_width_mm == b.physical_width_mm &&
           a.physical_height_mm == b.physical_height_mm && a.make == b.make && a.model == b.model &&
           a.transform == b.transform;
}

// The wl_output objects of the surface's client.
template <class F>
void for_client_of(wl_resource* surface, State& state, F&& send) {
    wl_client* client = wl_resource_get_client(surface);
    wl_resource* resource = nullptr;
    wl_resource_for_each(resource, &state.outputs) {
        if (wl_resource_get_client(resource) == client) send(resource);
    }
}

// The surface's place in `entered`; surfaces that went are dropped on the way.
auto entered_at(State& state, wl_resource* surface) {
    std::erase_if(state.entered, [](const auto& watched) { return watched->get() == nullptr; });
    return std::find_if(state.entered.begin(), state.entered.end(),
                        [surface](const auto& watched) { return watched->get() == surface; });
}

Global output_global_of(Display& display, std::shared_ptr<State> state) {
    return Global(display, wl_output_interface, 4, Visibility::everyone,
                  [state = std::move(state)](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource =
                          detail::make_resource(client, wl_output_interface, version, id);
                      if (resource == nullptr) return;
                      detail::link(resource, &output_implementation, state, state->outputs);
                      announce(resource, state->described);
                      for (const auto& watched : state->entered) {
                          wl_resource* surface = watched->get();
                          if (surface != nullptr && wl_resource_get_client(surface) == client)
                              wl_surface_send_enter(surface, resource);
                      }
                  });
}

int32_t saturated(double value) {
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(value, low, high));
}

}  // namespace

int32_t OutputScale::whole() const {
    if (std::isnan(value) || value <= 1.0) return 1;
    return saturated(std::ceil(value));
}

uint32_t OutputScale::preferred_120() const {
    double scaled = std::round(120.0 * value);
    if (!(scaled > 0.0)) return 0;
    return static_cast<uint32_t>(std::min(scaled, 4294967295.0));
}

LogicalSize logical_size(const OutputDescription& output) {
    double scale = std::isfinite(output.scale.value) && output.scale.value > 0.0 ? output.scale.value : 1.0;
    LogicalSize size{saturated(std::round(output.width / scale)), saturated(std::round(output.height / scale))};
    // Odd transforms turn the output by 90 or 270 degrees.
    if (output.transform % 2 != 0) std::swap(size.width, size.height);
    return size;
}

const std::shared_ptr<Output::State>& detail::output_state(wl_resource* output) {
    return detail::owner_of<Output::State>(output);
}

Output::Output(Display& display, OutputDescription described)
    : state_(std::make_shared<State>(std::move(described))), global_(output_global_of(display, state_)) {}

Output::~Output() = default;

const OutputDescription& Output::description() const { return state_->described; }

void Output::update(const OutputDescription& described) {
    check(described.name == state_->described.name, "an output keeps its name");
    const OutputDescription before = std::exchange(state_->described, described);
    const OutputDescription& now = state_->described;
    const bool geometry = !same_geometry(before, now);
    const bool mode = before.width != now.width || before.height != now.height ||
                      before.refresh_mhz != now.refresh_mhz;
    const bool scale = before.scale.whole() != now.scale.whole();
    const bool description = before.description != now.description;
    const bool logical = detail::restate_xdg_outputs(*state_, before);
    if (!geometry && !mode && !scale && !description && !logical) return;
    wl_resource* resource = nullptr;
    wl_resource_for_each(resource, &state_->outputs) {
        int version = wl_resource_get_version(resource);
        if (geometry) send_geometry(resource, now);
        if (mode) send_mode(resource, now);
        if (scale && version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(resource, now.scale.whole());
        if (description && version >= WL_OUTPUT_DESCRIPTION_SINCE_VERSION)
            wl_output_send_description(resource, now.description.c_str());
        if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(resource);
    }
}

void Output::enter(wl_resource* surface) {
    if (entered_at(*state_, surface) != state_->entered.end()) return;
    state_->entered.push_back(std::make_unique<detail::WatchedSurface>());
    state_->entered.back()->set(surface);
    for_client_of(surface, *state_, [surface](wl_resource* output) { wl_surface_send_enter(surface, output); });
}

bool Output::bound_by(wl_resource* output) const {
    return output != nullptr && detail::output_state(output) == state_;
}

void Output::sync(PresentationFeedback& feedback) const {
    wl_resource* resource = feedback.resource();
    if (resource == nullptr) return;
    for_client_of(resource, *state_, [&feedback](wl_resource* output) { feedback.sync_output(output); });
}

void Output::leave(wl_resource* surface) {
    auto found = entered_at(*state_, surface);
    if (found == state_->entered.end()) return;
    state_->entered.erase(found);
    for_client_of(surface, *state_, [surface](wl_resource* output) { wl_surface_send_leave(surface, output); });
}

Global output_global(Display& display, const OutputDescription& output) {
    return output_global_of(display, std::make_shared<State>(output));
}

}  // namespace velmora::wayland
