// Presentation timing: wp_presentation, whose clock is CLOCK_MONOTONIC. A feedback request
// joins the surface's pending state; the compositor answers it presented or discarded.
#include "presentation-time-server-protocol.h"

#include "resource.hpp"
#include "surface_impl.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

void feedback(wl_client* client, wl_resource* presentation, wl_resource* surface, uint32_t id) {
    wl_resource* resource =
        detail::make_resource(client, wp_presentation_feedback_interface, wl_resource_get_version(presentation), id);
    if (resource == nullptr) return;
    wl_resource_set_implementation(resource, nullptr, nullptr, nullptr);
    detail::SurfaceImpl::from(surface)->pending.feedbacks.emplace_back(resource);
}

const struct wp_presentation_interface presentation_time_implementation = {
    .destroy = detail::destroy_request,
    .feedback = feedback,
};

}  // namespace

PresentationFeedback& PresentationFeedback::operator=(PresentationFeedback&& other) noexcept {
    if (this != &other) {
        discarded();
        feedback_ = std::move(other.feedback_);
    }
    return *this;
}

PresentationFeedback::~PresentationFeedback() { discarded(); }

void PresentationFeedback::sync_output(wl_resource* output) {
    wl_resource* feedback = feedback_.get();
    if (feedback != nullptr && wl_resource_get_client(output) == wl_resource_get_client(feedback))
        wp_presentation_feedback_send_sync_output(feedback, output);
}

void PresentationFeedback::presented(const PresentedAt& at) {
    wl_resource* feedback = feedback_.get();
    if (feedback == nullptr) return;
    wp_presentation_feedback_send_presented(
        feedback, static_cast<uint32_t>(at.seconds >> 32), static_cast<uint32_t>(at.seconds), at.nanoseconds,
        at.refresh_ns, static_cast<uint32_t>(at.sequence >> 32), static_cast<uint32_t>(at.sequence), at.flags);
    wl_resource_destroy(feedback);
}

void PresentationFeedback::discarded() {
    wl_resource* feedback = feedback_.get();
    if (feedback == nullptr) return;
    wp_presentation_feedback_send_discarded(feedback);
    wl_resource_destroy(feedback);
}

Global presentation_global(Display& display) {
    return Global(display, wp_presentation_interface, 2, Visibility::everyone,
                  [](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource = detail::make_resource(client, wp_presentation_interface, version, id);
                      if (resource == nullptr) return;
                      wl_resource_set_implementation(resource, &presentation_time_implementation, nullptr, nullptr);
                      wp_presentation_send_clock_id(resource, presentation_clock_id);
                  });
}

}  // namespace velmora::wayland
