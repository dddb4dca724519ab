#pragma once
// The desktop's services that start-up and reload adoption reach but that are built
// elsewhere: what the frame side asks of the surfaces, seat, outputs and casting code
// (StandInDesk). Each has the shape its users
// need and does nothing beyond it (or says what it lacks) until its own code replaces it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/config/input.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

namespace casting {
struct Shown;
}
namespace pnp_ids {
class Vendors;
}

// The frame side's neighbours until the surfaces, seat, outputs and casting code take their
// parts: there are no toplevels to resize, no selections to take copies, no casts; the
// engine's displays are stated back to it as they came, and a closed window is told to the
// pages as closed.
class StandInDesk : public Desk {
public:
    StandInDesk(std::function<void(protocol::HostMessage)> tell, std::function<config::InputConfig()> input);
    // The frame side this desk serves, for stating the displays to its engine.
    void serve(Frames& frames) { frames_ = &frames; }
    // Once the loop's state exists: the engine's reported displays are laid out and taken up,
    // and a rejoined engine is told the connectors of the desktop in force.
    std::function<void()> replug;
    std::function<void()> state_the_connectors;
    // The monitor makers' names, once the loop's state has them: pointer bindings name
    // monitors as the screens and profiles do.
    const pnp_ids::Vendors* vendors = nullptr;
    // What the frame side tells the casts, once the loop's state has set casting up.
    struct CastHooks {
        std::function<void(const std::string& app_id, const std::optional<BufferRect>& damage)> frame;
        std::function<void(const std::string& app_id, casting::Shown shown)> shown;
        std::function<void(event::Captured captured)> captured;
        std::function<void(std::uint32_t capture)> capture_ended;
        std::function<void()> engine_lost;
        std::function<void(const std::string& app_id)> forgotten;
    };
    CastHooks casts;

    void tell(protocol::HostMessage message) override;
    void configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                    const event::Configure& configure) override;
    double output_scale() const override { return 1.0; }
    // The engine's copies, and the selections a rejoined engine is told again, reach the
    // clipboards through these once they exist.
    void hear_the_clipboards(std::function<void(event::Copied)> copied, std::function<void()> restate);
    void copied(event::Copied copied) override;
    std::vector<PointerBinding> pointer_bindings(const std::vector<Display>& displays) override;
    void displays_changed() override;
    void captured(event::Captured captured) override;
    void capture_ended(std::uint32_t capture) override;
    void presented(const std::string& app_id, std::uint64_t frame, const std::optional<event::Shown>& shown,
                   std::optional<PresentedFeedbacks> waiting) override;
    void suspend_toplevel(const std::string& app_id, bool suspended) override {}
    void lose_the_engine() override;
    void restate_to_the_engine() override;
    void window_forgotten(const std::string& app_id) override;
    void window_shown(const std::string& app_id, const DmabufRef& dmabuf, const std::array<std::uint32_t, 4>& crop,
                      std::uint32_t transform) override;
    void cast_frame(const std::string& app_id, const std::optional<BufferRect>& damage) override;
    std::vector<protocol::HostMessage> closed(const std::string& app_id) override;

private:
    std::function<void(protocol::HostMessage)> tell_;
    std::function<config::InputConfig()> input_;
    Frames* frames_ = nullptr;
    std::function<void(event::Copied)> copied_;
    std::function<void()> restate_clipboards_;
};

}  // namespace velmora::compositor
