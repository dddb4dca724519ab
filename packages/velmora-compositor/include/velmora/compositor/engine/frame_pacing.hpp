#pragma once
// The timers that pace frames: the frame deadline (callbacks and feedbacks answered 250 ms
// after their commit when the engine has not reported them), the trickle of hidden windows'
// callbacks (once a second) and the hold deadline (buffers the engine keeps 0.5 s after a
// newer one was shown are taken back). Also hiding and showing windows.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/engine/frames.hpp"

namespace velmora::compositor {

// After a commit left callbacks waiting: the frame-deadline timer watches them.
void watch_the_frame_deadline(Frames& frames);
// The hold-deadline timer for the buffers the engine holds, when it is not armed already.
void arm_the_hold_deadline(Frames& frames);

// The shell hid the window: it is suspended and its callbacks trickle once a second.
void hide(Frames& frames, const std::string& app_id);
// The shell shows it again: its held callbacks are answered.
void show(Frames& frames, const std::string& app_id);
// Sets the toplevel's suspended state; the pages hear of a real change.
void suspend(Frames& frames, const std::string& app_id, bool suspended);
void start_trickling(Frames& frames);
// A commit's callbacks: a hidden window that is not cast keeps the newest sixteen; what it
// does not keep goes on with the commit.
CallbackList hold_callbacks(Frames& frames, const std::string& app_id, CallbackList callbacks);
// Casts now follow these windows: hidden ones they take up are released, hidden ones they let
// go are suspended again.
void follow_the_casts(Frames& frames, std::set<std::string> cast);
// The shell closes the window: its held callbacks are answered before the close reaches the
// client; the window stays hidden.
void release_before_closing(Frames& frames, const std::string& app_id);
// A newly agreed shell has hidden nothing: every hidden window is shown.
void show_every_window(Frames& frames);

}  // namespace velmora::compositor
