/*
 * Runs the compositor loop's frame-pacing timers and the holding of frame callbacks for hidden
 * windows. A frame-deadline timer answers callbacks the engine left unreported and reschedules
 * itself while anything still waits. A hold-deadline timer takes back buffers the engine kept too
 * long. A hidden window gets an entry in `held_frames.held`; unless it is being cast, it is
 * suspended and its callbacks are held. A trickle timer then sends the held callbacks once per
 * `trickle_period` until no window is hidden. The flags `frame_deadline_watched` and `trickling`,
 * and the engaged registrations, keep each timer from being armed twice.
 */
#include "velmora/compositor/engine/frame_pacing.hpp"

#include <chrono>
#include <iterator>
#include <utility>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* frame_pacing_target = "velmora_compositor::frame_pacing";
constexpr auto trickle_period = std::chrono::seconds(1);

template <class T>
Registration inserted(Result<Registration, T> insertion) {
    // A failed timer insertion breaks an invariant instead of being returned, so callers always
    // get a `Registration`.
    check(insertion.ok(), "the compositor's own loop takes a timer");
    return std::move(insertion).value();
}

// The frame-deadline timer's work: whatever waited 250 ms is answered.
TimeoutAction answer_overdue_frames(Frames& frames) {
    const Instant now = std::chrono::steady_clock::now();
    Unreported due = frames.frame_callbacks.take_overdue(now);
    if (!due.empty()) {
        log::debug(frame_pacing_target, "the engine did not report these frames in time; answering them anyway",
                   {log::Field::plain("callbacks", due.callbacks.size()),
                    log::Field::plain("feedback", due.feedbacks.size())});
    }
    // Answered with the same `now` used to pick what was overdue.
    due.answer(frames.time_ms(now));
    if (auto next = frames.frame_callbacks.next_deadline()) return TimeoutAction::at(*next);
    // Clearing the flag and the registration lets `watch_the_frame_deadline` arm a fresh timer
    // when something waits again.
    frames.frame_deadline_watched = false;
    frames.frame_deadline.reset();
    return TimeoutAction::drop();
}

}  // namespace

void watch_the_frame_deadline(Frames& frames) {
    const auto deadline = frames.frame_callbacks.next_deadline();
    // Does nothing when nothing waits or the timer is already running; a running timer reschedules
    // itself.
    if (!deadline || frames.frame_deadline_watched) return;
    frames.frame_deadline_watched = true;
    // The timer captures `frames` by reference, so `Frames` must outlive the loop's timers.
    frames.frame_deadline.emplace(inserted(
        frames.loop.insert_timer(*deadline, [&frames](Instant) { return answer_overdue_frames(frames); })));
}

void arm_the_hold_deadline(Frames& frames) {
    // Only one hold timer at a time, and only while an engine session exists.
    if (frames.hold_deadline || !frames.engine) return;
    const auto earliest = frames.engine->held_buffers.earliest_since();
    if (!earliest) return;
    frames.hold_deadline.emplace(
        inserted(frames.loop.insert_timer(*earliest + HeldBuffers::hold_time, [&frames](Instant) {
            // Reset before re-arming, because `arm_the_hold_deadline` returns early while
            // `hold_deadline` is engaged.
            frames.hold_deadline.reset();
            if (frames.engine) {
                for (Release& release : frames.engine->overdue(std::chrono::steady_clock::now()))
                    take_back(frames, std::move(release));
            }
            // Re-arms for the next held buffer, if any, and drops this timer.
            arm_the_hold_deadline(frames);
            return TimeoutAction::drop();
        })));
}

void hide(Frames& frames, const std::string& app_id) {
    auto& held = frames.held_frames;
    // Hiding twice is a no-op; an entry with an empty list is what marks the window as hidden.
    if (held.held.contains(app_id)) return;
    held.held.emplace(app_id, CallbackList{});
    // A cast window is recorded as hidden but is not suspended, and `hold_callbacks` lets its
    // callbacks through.
    if (held.cast.contains(app_id)) return;
    log::debug(frame_pacing_target, "hidden: frames held", {log::Field::text("app_id", app_id)});
    suspend(frames, app_id, true);
    if (!held.trickling) {
        // The map is non-empty here because of the entry just added, so a trickle always starts if
        // none runs.
        held.trickling = !held.held.empty();
        if (held.trickling) start_trickling(frames);
    }
}

void show(Frames& frames, const std::string& app_id) {
    auto& held = frames.held_frames;
    auto found = held.held.find(app_id);
    if (found == held.held.end()) return;
    CallbackList callbacks = std::move(found->second);
    held.held.erase(found);
    // A cast window was never suspended while hidden and its list stays empty, so there is nothing
    // to undo.
    if (held.cast.contains(app_id)) return;
    log::debug(frame_pacing_target, "shown: frames released",
               {log::Field::text("app_id", app_id), log::Field::plain("held", callbacks.size())});
    suspend(frames, app_id, false);
    send_frames(std::move(callbacks), frames.time_ms());
}

void suspend(Frames& frames, const std::string& app_id, bool suspended) {
    frames.desk->suspend_toplevel(app_id, suspended);
    // `suspend_toplevel` is called every time, but the host is told only when the window's set
    // membership actually changes.
    const bool changed = suspended ? frames.suspended.insert(app_id).second : frames.suspended.erase(app_id) > 0;
    if (!changed) return;
    frames.desk->tell(protocol::HostMessage(protocol::HostMessage::AppSuspended{app_id, suspended}));
}

void start_trickling(Frames& frames) {
    frames.trickle.emplace(inserted(
        frames.loop.insert_timer(std::chrono::steady_clock::now() + trickle_period, [&frames](Instant) {
            auto& held = frames.held_frames;
            // Once no window is hidden, the timer drops itself and the false flag lets `hide` or
            // `follow_the_casts` start a new one.
            held.trickling = !held.held.empty();
            if (held.held.empty()) {
                frames.trickle.reset();
                return TimeoutAction::drop();
            }
            CallbackList callbacks;
            // Lists are emptied but their entries are kept, so the windows stay hidden.
            for (auto& [app, list] : held.held) {
                std::move(list.begin(), list.end(), std::back_inserter(callbacks));
                list.clear();
            }
            send_frames(std::move(callbacks), frames.time_ms());
            return TimeoutAction::after(trickle_period);
        })));
}

void release_before_closing(Frames& frames, const std::string& app_id) {
    const auto found = frames.held_frames.held.find(app_id);
    if (found == frames.held_frames.held.end()) return;
    // Sends the held callbacks but leaves the app's hidden entry in place with an empty list.
    send_frames(std::exchange(found->second, {}), frames.time_ms());
}

CallbackList hold_callbacks(Frames& frames, const std::string& app_id, CallbackList callbacks) {
    auto& held = frames.held_frames;
    auto found = held.held.find(app_id);
    // Callbacks of windows that are not hidden, or are cast, pass through untouched.
    if (found == held.held.end() || held.cast.contains(app_id)) return callbacks;
    CallbackList& list = found->second;
    std::move(callbacks.begin(), callbacks.end(), std::back_inserter(list));
    CallbackList passed;
    // Only the newest `most_held` callbacks stay held. With `most_held + 2` in the list, the two
    // oldest are returned for sending now, so an empty result means nothing to send.
    if (list.size() > HeldFrames::most_held) {
        const auto beyond = static_cast<std::ptrdiff_t>(list.size() - HeldFrames::most_held);
        std::move(list.begin(), list.begin() + beyond, std::back_inserter(passed));
        list.erase(list.begin(), list.begin() + beyond);
    }
    return passed;
}

void follow_the_casts(Frames& frames, std::set<std::string> cast) {
    auto& held = frames.held_frames;
    std::vector<std::pair<std::string, CallbackList>> released;
    std::vector<std::string> rehidden;
    for (const std::string& app : cast) {
        auto found = held.held.find(app);
        // Checked against the old cast set, before it is replaced: only hidden windows that are
        // newly cast release their callbacks.
        if (found != held.held.end() && !held.cast.contains(app))
            released.emplace_back(app, std::exchange(found->second, {}));
    }
    for (const std::string& app : held.cast) {
        // Hidden windows that drop out of the cast set are suspended again.
        if (!cast.contains(app) && held.held.contains(app)) rehidden.push_back(app);
    }
    held.cast = std::move(cast);
    for (auto& [app, callbacks] : released) {
        log::debug("velmora_compositor::compositor_casts", "hidden but cast: frames released",
                   {log::Field::text("app_id", app), log::Field::plain("held", callbacks.size())});
        suspend(frames, app, false);
        send_frames(std::move(callbacks), frames.time_ms());
    }
    for (const std::string& app : rehidden) {
        log::debug("velmora_compositor::compositor_casts", "hidden and no longer cast: frames held",
                   {log::Field::text("app_id", app)});
        suspend(frames, app, true);
    }
    // A hidden window may only now need holding, so a trickle is started if none runs.
    if (!held.trickling) {
        held.trickling = !held.held.empty();
        if (held.trickling) start_trickling(frames);
    }
}

void show_every_window(Frames& frames) {
    // Exchanging empties the hidden map, so every window counts as shown, and the trickle timer
    // drops itself on its next tick.
    auto held = std::exchange(frames.held_frames.held, {});
    for (auto& [app, callbacks] : held) {
        suspend(frames, app, false);
        send_frames(std::move(callbacks), frames.time_ms());
    }
}

}  // namespace velmora::compositor
