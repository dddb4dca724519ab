/*
 * Connects the compositor's state to the casting streams. Requests from casting handles are
 * resolved against candidates built from the current screens and windows. Afterwards
 * follow_the_casts brings the frames in line with which windows the casts show. Pointer moves,
 * window frames, engine captures and PipeWire messages each turn into offers on the streams, and
 * arm_the_cast_deadline then keeps one loop timer pending for the next stream that falls due.
 * Screen changes are passed on, and they also retry a monitor cast asked for through
 * VELMORA_CAST_MONITOR.
 */
#include "velmora/compositor/casting/compositor_casts.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "velmora/compositor/casting/desk_pictures.hpp"
#include "velmora/compositor/casting/requests.hpp"
#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/engine/publish_step.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"
#include "velmora/compositor/windows/windows.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::compositor_casts";

// Until start-up has set casting up there is nothing to tell the casts.
bool casting_runs(const VelmoraCompositor& state) { return state.frames && state.frames->streams; }

// Fails the check if called before start_casting has made the streams.
casting::Streams& streams_of(VelmoraCompositor& state) {
    check(casting_runs(state), "casting is set up before the loop runs");
    return *state.frames->streams;
}

// A start-up cast only says what becomes of it.
casting::Events logged_as(const char* message) {
    // The returned callback only logs each event under the given message.
    return [message](casting::Event event) {
        log::info(target, message, {log::Field::plain("event", event.debug())});
    };
}

}  // namespace

// Screens keep their advertised order. One with no display id takes its index as its id, so an
// id-less screen at index 2 gets 2.
std::vector<casting::region::Screen> cast_screens(const Screens& screens) {
    std::vector<casting::region::Screen> cast;
    for (std::size_t i = 0; i < screens.advertised.size(); ++i) {
        const Advertised& screen = screens.advertised[i];
        // Screens of no physical display are told apart by their place.
        const std::int64_t id = screen.id ? static_cast<std::int64_t>(*screen.id) : static_cast<std::int64_t>(i);
        cast.push_back(casting::region::Screen{screen.name, id, screen.position.x, screen.position.y,
                                               screen.size.width, screen.size.height, screen.scale});
    }
    return cast;
}

// Gives no box for a window whose frame is held or that has no surface; otherwise gives the
// window's bounds.
std::optional<Bounds> shown_box(VelmoraCompositor& state, const std::string& window) {
    if (state.windows == nullptr || state.frames->held_frames.held.contains(window)) return std::nullopt;
    const wayland::Surface* surface = state.windows->surface_for(window);
    if (surface == nullptr) return std::nullopt;
    return state.windows->bounds_of(*surface);
}

// Built inside host.with, so titles are read from the model while it is held. Windows come first,
// then one candidate per screen. A window's area is its shown box rounded, or none when it has no
// box.
std::vector<casting::Candidate> cast_candidates(VelmoraCompositor& state) {
    std::vector<casting::Candidate> windows;
    std::vector<casting::Candidate> monitors;
    state.hub->host.with([&](Model& model) {
        for (const casting::region::Screen& screen : cast_screens(*state.screens)) {
            // Each screen's description is looked up by name among the advertised outputs, which
            // cast_screens was built from, so the lookup finds it.
            const auto display = std::find_if(state.screens->advertised.begin(), state.screens->advertised.end(),
                                              [&](const Advertised& a) { return a.name == screen.name; });
            check(display != state.screens->advertised.end(), "every cast screen is an output");
            monitors.push_back(casting::Candidate{display->description, "",
                                                  casting::Source{casting::Source::Monitor{screen.name}},
                                                  BufferRect{screen.x, screen.y, screen.width, screen.height}});
        }
        if (state.windows == nullptr) return;
        for (const auto& [id, toplevel] : state.windows->toplevels()) {
            std::optional<BufferRect> area;
            if (const auto box = shown_box(state, id)) {
                using casting::region::nearest;
                area = BufferRect{nearest(box->left), nearest(box->top), nearest(box->right - box->left),
                                  nearest(box->bottom - box->top)};
            }
            windows.push_back(casting::Candidate{model.title_of(id).value_or(""), toplevel->app_id().value_or(""),
                                                 casting::Source{casting::Source::Window{id}}, area});
        }
    });
    windows.insert(windows.end(), std::make_move_iterator(monitors.begin()), std::make_move_iterator(monitors.end()));
    return windows;
}

void cast_requested(VelmoraCompositor& state, casting::Request request) {
    auto candidates = cast_candidates(state);
    casting::carry_out(streams_of(state), std::move(request), std::move(candidates));
    follow_the_casts(state);
}

// Collects the ids of windows that some cast shows and passes that set on to the frames.
void follow_the_casts(VelmoraCompositor& state) {
    std::set<std::string> shown;
    for (const auto& [id, cast] : streams_of(state).casts)
        if (const auto* window = std::get_if<casting::Shows::Window>(&cast.shows.what)) shown.insert(window->id);
    // A window that drew before its first cast started may never draw again.
    for (const std::string& window : shown)
        if (!state.frames->held_frames.cast.contains(window)) shoot_for_a_new_cast(*state.frames, window);
    follow_the_casts(*state.frames, std::move(shown));
}

// A pointer over a window is reported in that window's coordinates. When the window has a shown
// box, it is also placed at its desktop position: x 5 over a box starting at left 100 gives 105.
// Each stream the move changes has its rectangles offered.
void cast_pointer(VelmoraCompositor& state, const std::optional<std::string>& window, double x, double y) {
    if (!casting_runs(state)) return;
    std::optional<std::pair<double, double>> at;
    std::optional<casting::PointerReport> report;
    if (window) {
        report = casting::PointerReport{*window, x, y};
        if (const auto box = shown_box(state, *window)) at = std::pair(box->left + x, box->top + y);
    }
    casting::Streams& streams = streams_of(state);
    const Instant now = std::chrono::steady_clock::now();
    for (auto& [id, rects] : streams.moved(std::move(report), at)) streams.offer(id, std::move(rects), now);
    arm_the_cast_deadline(state, streams.next_due());
}

// Only one deadline timer is armed at a time, and a call while one is pending does nothing. The
// timer clears its slot before sending the due frames, so it can re-arm itself for the next due
// stream; it then drops itself.
void arm_the_cast_deadline(VelmoraCompositor& state, std::optional<Instant> deadline) {
    if (!deadline || state.cast_deadline) return;
    auto armed = state.loop.insert_timer(*deadline, [&state](Instant) {
        state.cast_deadline.reset();
        casting::Streams& streams = streams_of(state);
        streams.send_the_due(std::chrono::steady_clock::now());
        arm_the_cast_deadline(state, streams.next_due());
        return TimeoutAction::drop();
    });
    check(armed.ok(), "the compositor's own loop takes a timer");
    state.cast_deadline.emplace(std::move(armed).value());
}

void heard_from_pipewire(VelmoraCompositor& state, casting::ToWayland message) {
    casting::Streams& streams = streams_of(state);
    // heard reports whether a stream ended; if one did, the windows the casts follow are worked
    // out again.
    const bool ended = streams.heard(std::move(message), std::chrono::steady_clock::now());
    arm_the_cast_deadline(state, streams.next_due());
    if (ended) follow_the_casts(state);
}

// Casts only the window whose title matches the name from VELMORA_CAST_WINDOW. The handle is taken
// out and cleared, so this happens once.
void cast_if_asked(VelmoraCompositor& state, const std::string& window, const std::string& title) {
    if (!state.cast_window || state.cast_window->first != title) return;
    const casting::Casting handle = std::move(state.cast_window->second);
    state.cast_window.reset();
    log::info(target, "casting the window VELMORA_CAST_WINDOW names", {log::Field::text("app_id", window)});
    handle.send(casting::Request{casting::Request::Cast{casting::StreamId{handle.next_id()},
                                                        casting::Source{casting::Source::Window{window}}, 1,
                                                        logged_as("VELMORA_CAST_WINDOW cast")}});
}

void cast_the_monitor_if_asked(VelmoraCompositor& state) {
    if (!state.cast_monitor) return;
    const std::string spec = state.cast_monitor->first;
    // A spec naming a monitor waits until a screen of that name is advertised, and
    // cast_screens_changed calls this again on each change. Any other source is cast at once. The
    // handle is cleared after sending, so the cast starts only once.
    const casting::Source source = casting::Source::desk(spec);
    if (const auto* monitor = std::get_if<casting::Source::Monitor>(&source.what)) {
        const bool present = std::any_of(state.screens->advertised.begin(), state.screens->advertised.end(),
                                         [&](const Advertised& a) { return a.name == monitor->name; });
        if (!present) return;  // tried again when the displays change
    }
    const casting::Casting handle = std::move(state.cast_monitor->second);
    state.cast_monitor.reset();
    log::info(target, "casting what VELMORA_CAST_MONITOR names", {log::Field::text("spec", spec)});
    handle.send(casting::Request{casting::Request::Cast{casting::StreamId{handle.next_id()}, casting::Source::desk(spec),
                                                        1, logged_as("VELMORA_CAST_MONITOR cast")}});
}

void cast_screens_changed(VelmoraCompositor& state) {
    if (!casting_runs(state)) return;
    streams_of(state).change_screens(cast_screens(*state.screens));
    cast_the_monitor_if_asked(state);
}

// Each stream showing the window is offered the damage, or an empty list when none is given.
void cast_the_window_frame(VelmoraCompositor& state, const std::string& window, const std::optional<BufferRect>& damage) {
    casting::Streams& streams = streams_of(state);
    const Instant now = std::chrono::steady_clock::now();
    for (const casting::StreamId id : streams.showing(window))
        streams.offer(id, damage ? std::vector<BufferRect>{*damage} : std::vector<BufferRect>{}, now);
    arm_the_cast_deadline(state, streams.next_due());
}

void cast_captured(VelmoraCompositor& state, event::Captured captured) {
    casting::Streams& streams = streams_of(state);
    state.frames->pictures->captured(streams, captured.capture, captured.frame, std::move(captured.captured),
                                     std::chrono::steady_clock::now());
    arm_the_cast_deadline(state, streams.next_due());
}

void cast_capture_ended(VelmoraCompositor& state, std::uint32_t capture) {
    casting::Streams& streams = streams_of(state);
    state.frames->pictures->capture_ended(streams, capture);
    arm_the_cast_deadline(state, streams.next_due());
}

// Passes the engine's replacement to the pictures, which end whatever depended on the old engine.
void casts_lose_the_engine(VelmoraCompositor& state) { state.frames->pictures->engine_replaced(streams_of(state)); }

}  // namespace velmora::compositor
