#include "velmora/compositor/windows/windows_desk.hpp"

#include <utility>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/windows/windows.hpp"

namespace velmora::compositor {

WindowsDesk::WindowsDesk(std::shared_ptr<ChromeHub> hub, std::function<config::InputConfig()> input)
    : StandInDesk([hub](protocol::HostMessage message) { hub->tell(std::move(message)); }, std::move(input)),
      hub_(std::move(hub)) {}

void WindowsDesk::configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                             const event::Configure& configure) {
    // With no Windows attached, StandInDesk handles the configure.
    if (windows_ == nullptr) return StandInDesk::configured(app_id, width, height, configure);
    windows_->engine_configured(app_id, width, height, configure);
}

void WindowsDesk::presented(const std::string& app_id, std::uint64_t frame, const std::optional<event::Shown>& shown,
                            std::optional<PresentedFeedbacks> waiting) {
    if (windows_ == nullptr) return StandInDesk::presented(app_id, frame, shown, std::move(waiting));
    // With a Windows attached, a frame that has no waiting feedbacks does nothing.
    if (waiting) windows_->presented(app_id, shown, std::move(*waiting));
}

void WindowsDesk::suspend_toplevel(const std::string& app_id, bool suspended) {
    if (windows_ != nullptr) windows_->suspend(app_id, suspended);
}

double WindowsDesk::output_scale() const {
    return windows_ != nullptr ? windows_->device_pixel_ratio() : StandInDesk::output_scale();
}

void WindowsDesk::restate_to_the_engine() {
    if (windows_ != nullptr) windows_->forget_the_configure_answers();
    StandInDesk::restate_to_the_engine();
}

std::vector<protocol::HostMessage> WindowsDesk::closed(const std::string& app_id) {
    return hub_->host.with([&](Model& model) {
        Messages messages = model.app_closed(app_id);
        // The focus messages follow the close messages in the returned list.
        for (auto& message : model.focus_change()) messages.push_back(std::move(message));
        return messages;
    });
}

}  // namespace velmora::compositor
