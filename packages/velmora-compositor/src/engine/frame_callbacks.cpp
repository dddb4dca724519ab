/*
 * Keeps, per app, the frame callbacks and presentation feedbacks that wait for the engine to
 * report a frame number, plus at most one held frame per app in `held_`. `wait` queues an entry,
 * `done` and `take_presented` pull callbacks or feedbacks out of matching entries, and
 * `drop_reported` removes entries with nothing left in them. Anything displaced, overdue or
 * flushed is gathered into an `Unreported`, and the caller must call `answer` on it. `answer`
 * completes its callbacks with a time and marks its feedbacks discarded.
 */
#include "velmora/compositor/engine/frame_callbacks.hpp"

#include <algorithm>
#include <iterator>

namespace velmora::compositor {

namespace {

// Moves each element of `from` onto the end of `to`; `from` keeps its moved-from elements, so
// callers reset or clear it afterwards.
template <class List>
void append(List& to, List&& from) {
    std::move(from.begin(), from.end(), std::back_inserter(to));
}

}  // namespace

void Unreported::add(WaitingFrame entry) {
    // An entry whose lists `done` or `take_presented` already took out adds nothing here.
    if (entry.callbacks) append(callbacks, std::move(*entry.callbacks));
    if (entry.feedbacks) append(feedbacks, std::move(*entry.feedbacks));
}

void Unreported::add_held(HeldFrame held) {
    append(callbacks, std::move(held.callbacks));
    append(feedbacks, std::move(held.feedbacks));
}

void Unreported::answer(std::uint32_t time_ms) {
    send_frames(std::move(callbacks), time_ms);
    // A moved-from vector is valid but unspecified, so the clear makes sure a second `answer`
    // sends nothing twice.
    callbacks.clear();
    // Feedbacks still pending here are never reported as presented, only as discarded.
    for (auto& feedback : feedbacks) feedback->discarded();
    feedbacks.clear();
}

void send_frames(CallbackList callbacks, std::uint32_t time_ms) {
    for (auto& callback : callbacks) callback->done(time_ms);
}

Unreported FrameCallbacks::wait(const std::string& app_id, std::uint64_t frame, CallbackList callbacks,
                                FeedbackList feedbacks, Instant since) {
    // Entries are appended in call order, so the front of each queue is the oldest;
    // `next_deadline` and `take_overdue` rely on that.
    waiting_[app_id].push_back(WaitingFrame{std::move(callbacks), std::move(feedbacks), since, frame});
    // A newly waited frame displaces the app's held frame, whose contents go back to the caller to
    // be answered.
    return replace_held(app_id, std::nullopt);
}

Unreported FrameCallbacks::replace_held(const std::string& app_id, std::optional<HeldFrame> held) {
    Unreported out;
    if (auto before = take_held(app_id)) out.add_held(std::move(*before));
    // With `held` empty, this only removes the previous held frame.
    if (held) held_.insert_or_assign(app_id, std::move(*held));
    return out;
}

std::optional<HeldFrame> FrameCallbacks::take_held(const std::string& app_id) {
    auto found = held_.find(app_id);
    if (found == held_.end()) return std::nullopt;
    HeldFrame held = std::move(found->second);
    held_.erase(found);
    return held;
}

CallbackList FrameCallbacks::done(const std::string& app_id, std::uint64_t frame) {
    CallbackList out;
    auto queue = waiting_.find(app_id);
    if (queue == waiting_.end()) return out;
    for (WaitingFrame& entry : queue->second) {
        // Releases the callbacks of every entry numbered at or below `frame`: with entries 4, 5
        // and 7, `done(5)` returns those of 4 and 5. Feedbacks stay for `take_presented`, and the
        // entry itself stays until `drop_reported`.
        if (entry.frame > frame || !entry.callbacks) continue;
        append(out, std::move(*entry.callbacks));
        entry.callbacks.reset();
    }
    return out;
}

std::optional<PresentedFeedbacks> FrameCallbacks::take_presented(const std::string& app_id, std::uint64_t frame) {
    auto queue = waiting_.find(app_id);
    if (queue == waiting_.end()) return std::nullopt;
    auto entry = std::find_if(queue->second.begin(), queue->second.end(),
                              [&](const WaitingFrame& waiting) { return waiting.frame == frame; });
    // Only an exact frame match gives feedbacks, and only once, since they are reset after being
    // taken.
    if (entry == queue->second.end() || !entry->feedbacks) return std::nullopt;
    PresentedFeedbacks out{std::move(*entry->feedbacks), entry->since};
    entry->feedbacks.reset();
    return out;
}

void FrameCallbacks::drop_reported(const std::string& app_id) {
    auto queue = waiting_.find(app_id);
    if (queue == waiting_.end()) return;
    // Drops entries whose callbacks and feedbacks were both taken, and erases an emptied queue so
    // the deadline scans skip the app.
    std::erase_if(queue->second, [](const WaitingFrame& entry) { return !entry.callbacks && !entry.feedbacks; });
    if (queue->second.empty()) waiting_.erase(queue);
}

std::optional<Instant> FrameCallbacks::next_deadline() const {
    std::optional<Instant> earliest;
    const auto consider = [&](Instant since) {
        const Instant due = since + frame_deadline;
        if (!earliest || due < *earliest) earliest = due;
    };
    for (const auto& [app, queue] : waiting_)
        if (!queue.empty()) consider(queue.front().since);
    for (const auto& [app, held] : held_) consider(held.since);
    return earliest;
}

Unreported FrameCallbacks::take_overdue(Instant now) {
    Unreported out;
    for (auto queue = waiting_.begin(); queue != waiting_.end();) {
        auto& entries = queue->second;
        // Pops due entries from the front and stops at the first one not yet due.
        while (!entries.empty() && entries.front().since + frame_deadline <= now) {
            out.add(std::move(entries.front()));
            entries.pop_front();
        }
        // `erase` returns the following iterator, so the loop advances in both branches.
        queue = entries.empty() ? waiting_.erase(queue) : std::next(queue);
    }
    for (auto held = held_.begin(); held != held_.end();) {
        if (held->second.since + frame_deadline <= now) {
            out.add_held(std::move(held->second));
            held = held_.erase(held);
        } else {
            ++held;
        }
    }
    return out;
}

Unreported FrameCallbacks::take_all() {
    Unreported out;
    for (auto& [app, queue] : waiting_)
        for (WaitingFrame& entry : queue) out.add(std::move(entry));
    for (auto& [app, held] : held_) out.add_held(std::move(held));
    // The maps are cleared only after everything has been moved out of them.
    waiting_.clear();
    held_.clear();
    return out;
}

Unreported FrameCallbacks::take_window(const std::string& app_id) {
    Unreported out;
    if (auto queue = waiting_.find(app_id); queue != waiting_.end()) {
        for (WaitingFrame& entry : queue->second) out.add(std::move(entry));
        waiting_.erase(queue);
    }
    // Also flushes the app's held frame, leaving nothing stored for that app.
    if (auto held = take_held(app_id)) out.add_held(std::move(*held));
    return out;
}

}  // namespace velmora::compositor
