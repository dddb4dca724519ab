#pragma once
// The desk the frame side works with once clients can make windows.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/services/neighbours.hpp"

namespace velmora::compositor {

class ChromeHub;
class Windows;

// The frame side's desk once windows exist: a window that closes leaves the desktop model.
class WindowsDesk final : public StandInDesk {
public:
    WindowsDesk(std::shared_ptr<ChromeHub> hub, std::function<config::InputConfig()> input);
    // The latency run's Enter, once the seat can press it.
    std::function<bool(const std::string& app_id)> enter_presser;
    bool press_enter_into(const std::string& app_id) override { return enter_presser && enter_presser(app_id); }
    std::vector<protocol::HostMessage> closed(const std::string& app_id) override;
    void configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                    const event::Configure& configure) override;
    void restate_to_the_engine() override;
    // The ratio the shell last reported: an engine configure without a scale of its own is
    // in pixels of it.
    double output_scale() const override;
    void suspend_toplevel(const std::string& app_id, bool suspended) override;
    void presented(const std::string& app_id, std::uint64_t frame, const std::optional<event::Shown>& shown,
                   std::optional<PresentedFeedbacks> waiting) override;

    // The windows the engine's requests reach, while they live.
    void serve_windows(Windows* windows) { windows_ = windows; }

private:
    std::shared_ptr<ChromeHub> hub_;
    Windows* windows_ = nullptr;
};

}  // namespace velmora::compositor
