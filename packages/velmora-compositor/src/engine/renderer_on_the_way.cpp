/*
 * Builds the renderer on a detached thread and lets the compositor wait for its parts. The maker
 * first reports the chosen device through a callback, then returns the made renderer. Both land in
 * a shared State under its mutex, and a condition variable wakes anyone waiting. device blocks
 * until the device is known or set-up has ended. take blocks until the result exists and may be
 * called once. the_renderer takes the result on first use and opens the shared-memory allocator.
 */
#include "velmora/compositor/engine/renderer_on_the_way.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "velmora/compositor/engine/frames.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor {

struct RendererOnTheWay::State {
    std::mutex lock;
    std::condition_variable changed;
    bool chosen = false;  // the device is known, or the set-up ended without one
    std::optional<RendererDevice> device;
    std::optional<Made> made;
    bool taken = false;
    bool ended = false;
};

std::unique_ptr<RendererOnTheWay> RendererOnTheWay::start(Maker make, Sender<Unit> done) {
    auto state = std::make_shared<State>();
    auto started = Thread::spawn_detached(
        "renderer", [state, make = std::move(make), done = std::move(done)]() mutable {
            // The callback runs on the set-up thread, so device() can return before the renderer
            // itself is finished.
            Made made = make([&state](const RendererDevice& device) {
                std::lock_guard hold(state->lock);
                state->device = device;
                state->chosen = true;
                state->changed.notify_all();
            });
            {
                std::lock_guard hold(state->lock);
                state->made.emplace(std::move(made));
                // chosen is set here as well, so device() returns, with no device, when the maker
                // never reported one.
                state->chosen = true;
                state->ended = true;
                state->changed.notify_all();
            }
            log::debug("velmora_compositor", "the renderer's set-up has ended");
            done.send(Unit{});
        });
    if (!started) invariant_broken("failed to spawn thread");
    return std::make_unique<RendererOnTheWay>(std::move(state));
}

std::optional<RendererDevice> RendererOnTheWay::device() const {
    std::unique_lock hold(state_->lock);
    state_->changed.wait(hold, [this] { return state_->chosen; });
    return state_->device;
}

RendererOnTheWay::Made RendererOnTheWay::take() {
    std::unique_lock hold(state_->lock);
    check(!state_->taken, "the renderer is taken once");
    // The taken check comes before the wait, so a second take fails at once instead of blocking.
    state_->changed.wait(hold, [this] { return state_->made.has_value(); });
    state_->taken = true;
    Made made = std::move(*state_->made);
    state_->made.reset();
    return made;
}

// Blocks in its destructor until the set-up thread has stored its result. One without state waits
// for nothing.
RendererOnTheWay::EndAwaited::~EndAwaited() {
    if (!state_) return;
    std::unique_lock hold(state_->lock);
    state_->changed.wait(hold, [this] { return state_->ended; });
}

Renderer* the_renderer(Frames& frames) {
    if (frames.renderer_on_the_way) {
        auto made = frames.renderer_on_the_way->take();
        // Reset after the take, so later calls just return the stored renderer, which is null when
        // set-up failed.
        frames.renderer_on_the_way.reset();
        if (made) {
            frames.renderer = std::move(made).value();
            if (!frames.shm_gbm) frames.shm_gbm = shm_allocator(*frames.renderer);
        } else {
            log::warn("velmora_compositor", "no EGL renderer: serving wl_shm clients only",
                      {log::Field::plain("err", made.error().message())});
        }
    }
    return frames.renderer.get();
}

}  // namespace velmora::compositor
