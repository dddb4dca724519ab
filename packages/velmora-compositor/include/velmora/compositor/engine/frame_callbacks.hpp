#pragma once
// The frame callbacks and presentation feedbacks that wait for the engine's reports: per
// window a queue under the engine's frame numbers, and one held frame whose number is not
// known yet. Main thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::wayland {
class Output;
}

namespace velmora::compositor {

// A client's wl_callback of a surface's frame request.
class FrameCallback {
public:
    virtual ~FrameCallback() = default;
    virtual void done(std::uint32_t time_ms) = 0;
};

// A client's presentation feedback.
class PresentationFeedback {
public:
    virtual ~PresentationFeedback() = default;
    virtual void discarded() = 0;
    // The frame was shown on this output; told before `presented`.
    virtual void sync_output(const wayland::Output& output) {}
    // Shown on screen as the engine reported it.
    virtual void presented(const event::Shown& shown) = 0;
};

using CallbackList = std::vector<std::unique_ptr<FrameCallback>>;
using FeedbackList = std::vector<std::unique_ptr<PresentationFeedback>>;

inline constexpr std::chrono::nanoseconds frame_deadline = std::chrono::milliseconds(250);

// One committed frame whose buffer is in the engine.
struct WaitingFrame {
    std::optional<CallbackList> callbacks;  // none once answered
    std::optional<FeedbackList> feedbacks;  // none once answered
    Instant since;
    std::uint64_t frame = 0;
};

// A frame the engine session has not put up yet.
struct HeldFrame {
    CallbackList callbacks;
    FeedbackList feedbacks;
    Instant since;
};

// What is to be answered at once: callbacks with done, feedbacks with discarded.
struct Unreported {
    CallbackList callbacks;
    FeedbackList feedbacks;

    void add(WaitingFrame entry);
    void add_held(HeldFrame held);
    bool empty() const { return callbacks.empty() && feedbacks.empty(); }
    // Answers everything; `time_ms` stamps the callbacks.
    void answer(std::uint32_t time_ms);
};

// Answers each callback with done.
void send_frames(CallbackList callbacks, std::uint32_t time_ms);

struct PresentedFeedbacks {
    FeedbackList feedbacks;
    Instant since;
};

class FrameCallbacks {
public:
    Unreported wait(const std::string& app_id, std::uint64_t frame, CallbackList callbacks, FeedbackList feedbacks,
                    Instant since);
    Unreported replace_held(const std::string& app_id, std::optional<HeldFrame> held);
    // The held frame of the window, taken out.
    std::optional<HeldFrame> take_held(const std::string& app_id);
    CallbackList done(const std::string& app_id, std::uint64_t frame);
    std::optional<PresentedFeedbacks> take_presented(const std::string& app_id, std::uint64_t frame);
    void drop_reported(const std::string& app_id);
    std::optional<Instant> next_deadline() const;
    // Everything due at `now` (each queue from its front), taken out.
    Unreported take_overdue(Instant now);
    Unreported take_all();
    // The window's queue and held frame, taken out.
    Unreported take_window(const std::string& app_id);

    bool empty() const { return waiting_.empty() && held_.empty(); }

private:
    std::map<std::string, std::deque<WaitingFrame>> waiting_;
    std::map<std::string, HeldFrame> held_;
};

}  // namespace velmora::compositor
