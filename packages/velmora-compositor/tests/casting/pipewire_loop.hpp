/*
 * Lets a test drive the PipeWire producer from one thread by wrapping an EventLoop and the
 * producer's sender. The constructor makes two channels. The producer writes ToWayland messages
 * into the first, and requester events reach the second through listener(). Both receiving ends
 * are inserted into the loop, so `told` and `heard` run on whichever thread calls run_until.
 * send() goes the other way, to the producer. Each registration is held in registrations_ for the
 * object's lifetime.
 */
#pragma once
// The loop's end of the PipeWire thread, for tests and benchmarks: an event loop that hands
// every ToWayland message and every requester event to the caller, on this thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/casting/producer.hpp"
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor::testing {

using casting::Event;
using casting::Events;
using casting::ToPipewire;
using casting::ToWayland;

class PipewireLoop {
public:
    PipewireLoop(std::function<void(ToWayland&)> told, std::function<void(Event&)> heard,
                 std::optional<std::string> render_node = std::nullopt,
                 std::string gbm_library = "libgbm.so.1") {
        auto made = EventLoop::create();
        check(made.ok(), "a test has an event loop");
        loop_.emplace(std::move(made).value());
        auto [tell, told_here] = channel<ToWayland>();
        auto [hear, heard_here] = channel<Event>();
        // The send's result is ignored, so an event that cannot be delivered is dropped without
        // any error reaching the requester.
        listener_ = [hear = std::move(hear)](Event event) { (void)hear.send(std::move(event)); };
        to_pipewire_.emplace(casting::producer::spawn(std::move(tell), std::move(render_node), std::move(gbm_library)));
        // Only the message alternative of ChannelEvent reaches `told`; any other alternative is
        // consumed without a call, and the source always reports it handled.
        keep(loop_->insert_channel<ToWayland>(std::move(told_here), [told = std::move(told)](ChannelEvent<ToWayland> event) -> Handled {
            if (auto* message = std::get_if<ToWayland>(&event)) told(*message);
            return Unit{};
        }));
        keep(loop_->insert_channel<Event>(std::move(heard_here), [heard = std::move(heard)](ChannelEvent<Event> event) -> Handled {
            if (auto* message = std::get_if<Event>(&event)) heard(*message);
            return Unit{};
        }));
    }

    // A requester's callback whose events reach `heard` on this thread.
    const Events& listener() const { return listener_; }
    bool send(ToPipewire message) const { return to_pipewire_->send(std::move(message)); }

    // Runs the loop until `done` holds, calling `tick` every `every` meanwhile; false when
    // `limit` passed first.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit, const std::function<void()>& tick,
                   std::chrono::milliseconds every) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool held = false;
        // The timer first fires at once, so `done` is checked before the first tick. With limit
        // 20s and every 10ms, that allows roughly 2000 checks. The deadline is only compared when
        // the timer fires, so the run can overrun `limit` by up to `every` plus time spent in
        // other sources.
        auto timer = loop_->insert_timer(Instant::clock::now(), [&](Instant) {
            held = done();
            if (held || std::chrono::steady_clock::now() > deadline) {
                loop_->stop();
                // Dropping the timer here keeps it from firing again, so a later run_until starts
                // with only its own timer.
                return TimeoutAction::drop();
            }
            tick();
            return TimeoutAction::after(every);
        });
        check(timer.ok(), "a test's loop takes a timer");
        check(loop_->run({}).ok(), "a test's loop runs");
        return held;
    }

private:
    // Fails the test through check when a source could not be inserted; otherwise the registration
    // is kept for as long as this object.
    void keep(Result<Registration, InsertError> registration) {
        check(registration.ok(), "a test's loop takes its sources");
        registrations_.push_back(std::move(registration).value());
    }

    std::optional<EventLoop> loop_;
    std::vector<Registration> registrations_;
    std::optional<casting::producer::ToPipewireSender> to_pipewire_;
    Events listener_;
};

}  // namespace velmora::compositor::testing
