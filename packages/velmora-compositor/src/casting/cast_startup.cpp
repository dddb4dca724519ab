/*
 * Sets casting up when the compositor starts. start_casting builds the casting handles, the
 * desktop pictures and the streams. It then hooks two channels into the event loop: requests from
 * casting handles, and messages back from the PipeWire side. When VELMORA_CAST_TEST_PATTERN is
 * set, it also adds a timer driving the test pattern. The registrations it returns keep those
 * sources in the loop.
 */
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "velmora/compositor/casting/compositor_casts.hpp"
#include "velmora/compositor/casting/desk_pictures.hpp"
#include "velmora/compositor/casting/producer.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/compositor/services/service_callbacks.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

namespace {

// The render node and the modifiers it renders, for dmabuf casts; none without a GPU node.
std::optional<casting::negotiation::Gpu> the_gpu(const Renderer* renderer) {
    if (renderer == nullptr) return std::nullopt;
    const auto node = renderer->node();
    if (!node) return std::nullopt;
    casting::negotiation::Gpu gpu{node->string(), {}};
    gpu.modifiers[casting::negotiation::Pixel::Bgrx] = renderer->render_modifiers(fourcc::xrgb8888);
    gpu.modifiers[casting::negotiation::Pixel::Bgra] = renderer->render_modifiers(fourcc::argb8888);
    return gpu;
}

// The sender sits behind a shared pointer, so every copy of the returned link sends to the one
// producer that spawn started.
casting::Link the_pipewire_thread(Sender<casting::ToWayland> tell, std::optional<std::string> node) {
    auto sender = std::make_shared<casting::producer::ToPipewireSender>(casting::producer::spawn(std::move(tell), std::move(node)));
    return [sender](casting::ToPipewire message) { return sender->send(std::move(message)); };
}

// Frames for every capture the test pattern runs, fed in as the engine's would be.
TimeoutAction tick(VelmoraCompositor& state) {
    casting::DeskPictures& pictures = *state.frames->pictures;
    casting::Streams& streams = *state.frames->streams;
    // Each pattern frame takes the same path as an engine capture. The cast deadline is re-armed
    // after each one because the frame may have made a stream due.
    for (auto& ticked : pictures.pattern->tick()) {
        pictures.captured(streams, ticked.handle, ticked.token, std::move(ticked.frame), std::chrono::steady_clock::now());
        arm_the_cast_deadline(state, streams.next_due());
    }
    // The timer keeps itself going, firing again one pattern period from now.
    return TimeoutAction::at(std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(casting::test_pattern::period_ms));
}

}  // namespace

CastRequests CastRequests::make() {
    auto [sender, receiver] = channel<casting::Request>();
    // Stream ids for casts come from one shared counter that starts at 1.
    return CastRequests{std::move(sender), std::move(receiver), casting::first_cast_ids()};
}

Result<CastingStart, InsertError> start_casting(VelmoraCompositor& state, CastRequests requests) {
    state.casting = std::make_unique<casting::Casting>(requests.handle());
    // When set, each environment variable sets a casting handle aside together with the name it
    // gives. The handle is used later, for a cast started once that window or monitor appears.
    if (auto named = read_the_environment("VELMORA_CAST_WINDOW"))
        state.cast_window = std::make_unique<std::pair<std::string, casting::Casting>>(std::move(*named), requests.handle());
    if (auto named = read_the_environment("VELMORA_CAST_MONITOR"))
        state.cast_monitor = std::make_unique<std::pair<std::string, casting::Casting>>(std::move(*named), requests.handle());
    auto requests_in = std::move(requests.receiver);

    auto [tell, told] = channel<casting::ToWayland>();
    auto pictures = std::make_unique<casting::DeskPictures>(*state.frames);
    // The frames keep a plain pointer to the pictures, which are handed to the streams next.
    state.frames->pictures = pictures.get();
    if (std::getenv("VELMORA_CAST_TEST_PATTERN") != nullptr) pictures->pattern.emplace();
    const bool pattern = pictures->pattern.has_value();
    state.frames->streams = std::make_unique<casting::Streams>(std::move(tell), the_gpu(state.frames->renderer.get()),
                                                               the_pipewire_thread, std::move(pictures));
    // The streams learn the current screens before the monitor cast is tried, so a monitor that is
    // already present can be cast at once.
    state.frames->streams->change_screens(cast_screens(*state.screens));
    cast_the_monitor_if_asked(state);

    auto requests_source = state.loop.insert_channel<casting::Request>(
        std::move(requests_in), [&state](ChannelEvent<casting::Request> event) -> Handled {
            if (auto* request = std::get_if<casting::Request>(&event)) cast_requested(state, std::move(*request));
            return Unit{};
        });
    if (!requests_source) return fail(std::move(requests_source).error());
    auto told_source = state.loop.insert_channel<casting::ToWayland>(
        std::move(told), [&state](ChannelEvent<casting::ToWayland> event) -> Handled {
            if (auto* message = std::get_if<casting::ToWayland>(&event)) heard_from_pipewire(state, std::move(*message));
            return Unit{};
        });
    if (!told_source) return fail(std::move(told_source).error());
    std::optional<Registration> pattern_timer;
    if (pattern) {
        // The first tick is due immediately.
        auto timer = state.loop.insert_timer(std::chrono::steady_clock::now(), [&state](Instant) { return tick(state); });
        if (!timer) return fail(std::move(timer).error());
        pattern_timer.emplace(std::move(timer).value());
    }
    return CastingStart{std::move(requests_source).value(), std::move(told_source).value(),
                        std::move(pattern_timer)};
}

}  // namespace velmora::compositor
