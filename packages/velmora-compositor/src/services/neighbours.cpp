/*
 * StandInDesk answers the engine's callbacks by forwarding each one to an optional std::function
 * hook. Every hook is checked before it is called, so an unset hook turns its event into a no-op.
 * The clipboard hooks arrive through hear_the_clipboards, and the cast hooks live in casts.
 * restate_to_the_engine re-sends the connectors first, then the clipboards. displays_changed
 * builds connector states from frames_ only when no replug hook is set.
 */
#include "velmora/compositor/services/neighbours.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velmora/compositor/casting/desk_pictures.hpp"
#include "velmora/compositor/outputs/display_names.hpp"
#include "velmora/log.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

StandInDesk::StandInDesk(std::function<void(protocol::HostMessage)> tell, std::function<config::InputConfig()> input)
    : tell_(std::move(tell)), input_(std::move(input)) {}

void StandInDesk::tell(protocol::HostMessage message) { tell_(std::move(message)); }

// Until this is called, copied events are dropped and restating skips the clipboards.
void StandInDesk::hear_the_clipboards(std::function<void(event::Copied)> copied, std::function<void()> restate) {
    copied_ = std::move(copied);
    restate_clipboards_ = std::move(restate);
}

void StandInDesk::copied(event::Copied copied) {
    if (copied_) copied_(std::move(copied));
}

// state_the_connectors takes precedence over displays_changed; the clipboards are restated after
// the displays either way.
void StandInDesk::restate_to_the_engine() {
    if (state_the_connectors) {
        state_the_connectors();
    } else {
        displays_changed();
    }
    if (restate_clipboards_) restate_clipboards_();
}

// Only logs; the size and configure arguments are not used.
void StandInDesk::configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                             const event::Configure& configure) {
    log::debug("velmora_compositor::engine_pump", "the engine configured an app with no toplevel",
               {log::Field::text("app_id", app_id)});
}

// Each pointer target from the input config is bound to the first display whose name matches
// target.display. Targets with no matching display produce no binding.
std::vector<PointerBinding> StandInDesk::pointer_bindings(const std::vector<Display>& displays) {
    // Monitors are named as the screens and output profiles name them.
    const pnp_ids::Vendors none;
    const std::vector<config::Connected> monitors = screens::connected(displays, vendors != nullptr ? *vendors : none);
    std::vector<PointerBinding> bindings;
    for (const auto& target : input_().pointer_targets(monitors)) {
        for (const Display& display : displays) {
            if (screens::display_name(display) == target.display) {
                bindings.push_back(PointerBinding{target.device, display.id});
                break;
            }
        }
    }
    return bindings;
}

void StandInDesk::displays_changed() {
    // A replug hook replaces the whole rebuild below.
    if (replug) {
        replug();
        return;
    }
    if (frames_ == nullptr || !frames_->engine) return;
    std::vector<ConnectorState> states;
    for (const Display& display : frames_->engine_displays) {
        std::int32_t x = 0;
        std::int32_t y = 0;
        // x and y are the first two 4-byte values of placement, in native byte order, so placement
        // must hold at least 8 bytes.
        std::memcpy(&x, display.placement.data(), 4);
        std::memcpy(&y, display.placement.data() + 4, 4);
        // Every state gets scale 1.0 and the display's width and height cast to unsigned.
        states.push_back(ConnectorState{.id = display.id,
                                        .value = display.placement,
                                        .scale = 1.0,
                                        .rect = ConnectorState::Rect{x, y, static_cast<std::uint32_t>(display.width),
                                                                     static_cast<std::uint32_t>(display.height)},
                                        .first_flag = true,
                                        .second_flag = false});
    }
    frames_->engine->configure_displays(states);
}

void StandInDesk::presented(const std::string& app_id, std::uint64_t frame, const std::optional<event::Shown>& shown,
                            std::optional<PresentedFeedbacks> waiting) {
    // With no waiting feedbacks there is nothing to report; otherwise each feedback is marked
    // presented when shown is set and discarded when it is not.
    if (!waiting) return;
    for (auto& feedback : waiting->feedbacks) {
        if (shown) {
            feedback->presented(*shown);
        } else {
            feedback->discarded();
        }
    }
}

// Closing a window without a toplevel yields a single AppClosed message for the caller to send.
std::vector<protocol::HostMessage> StandInDesk::closed(const std::string& app_id) {
    return {protocol::HostMessage(protocol::HostMessage::AppClosed{app_id})};
}

// These cast callbacks forward to the hooks in casts when they are set.
void StandInDesk::captured(event::Captured captured) {
    if (casts.captured) casts.captured(std::move(captured));
}

void StandInDesk::capture_ended(std::uint32_t capture) {
    if (casts.capture_ended) casts.capture_ended(capture);
}

void StandInDesk::lose_the_engine() {
    if (casts.engine_lost) casts.engine_lost();
}

void StandInDesk::window_forgotten(const std::string& app_id) {
    if (casts.forgotten) casts.forgotten(app_id);
}

void StandInDesk::window_shown(const std::string& app_id, const DmabufRef& dmabuf,
                               const std::array<std::uint32_t, 4>& crop, std::uint32_t transform) {
    if (casts.shown) casts.shown(app_id, casting::Shown{dmabuf, crop, transform});
}

void StandInDesk::cast_frame(const std::string& app_id, const std::optional<BufferRect>& damage) {
    if (casts.frame) casts.frame(app_id, damage);
}

}  // namespace velmora::compositor
