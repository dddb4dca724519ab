#pragma once
// The compositor's side of casting, on the event loop: requests carried out with what the
// desktop holds now, hidden windows' frames following the casts, the pointer, the one cast
// deadline, and the casts asked for at start-up by VELMORA_CAST_WINDOW and
// VELMORA_CAST_MONITOR.
#include <optional>
#include <string>
#include <vector>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

struct Bounds;
struct Screens;
struct VelmoraCompositor;
namespace casting {
struct ToWayland;
namespace region {
struct Screen;
}
}  // namespace casting
namespace event {
struct Captured;
}

// The request channel, made before the portal thread starts so that its handle counts ids
// with every other one.
struct CastRequests {
    Sender<casting::Request> sender;
    Receiver<casting::Request> receiver;
    casting::CastIds ids;
    static CastRequests make();
    // A handle drawing from the one counter.
    casting::Casting handle() const { return casting::Casting(sender, ids); }
};

// What start-up keeps while the loop runs: the loop's sources of casting.
struct CastingStart {
    Registration requests;
    Registration told;
    std::optional<Registration> test_pattern;
};

// Sets casting up once the state exists: the request and PipeWire channels, the cast state,
// the start-up casts the environment asks for and the test pattern.
Result<CastingStart, InsertError> start_casting(VelmoraCompositor& state, CastRequests requests);

// One castable screen per screen of the desktop, in order.
std::vector<casting::region::Screen> cast_screens(const Screens& screens);

// What can be cast now: every window in the window list's order, then every screen.
std::vector<casting::Candidate> cast_candidates(VelmoraCompositor& state);

// Where the window is shown on the desk (x0, y0, x1, y1); none while hidden or unknown.
std::optional<Bounds> shown_box(VelmoraCompositor& state, const std::string& window);

void cast_requested(VelmoraCompositor& state, casting::Request request);
// Hidden windows shown by casts give up their held frames; those no cast shows any more are
// held again.
void follow_the_casts(VelmoraCompositor& state);
// The pointer is over this window at (x, y) in it, or over none.
void cast_pointer(VelmoraCompositor& state, const std::optional<std::string>& window, double x, double y);
// Arms the one cast deadline for that instant, unless one is armed already.
void arm_the_cast_deadline(VelmoraCompositor& state, std::optional<Instant> deadline);
// The PipeWire thread's news of a cast.
void heard_from_pipewire(VelmoraCompositor& state, casting::ToWayland message);

// A window took a new title: the window VELMORA_CAST_WINDOW names is cast.
void cast_if_asked(VelmoraCompositor& state, const std::string& window, const std::string& title);
// The display or region VELMORA_CAST_MONITOR names is cast once it can be.
void cast_the_monitor_if_asked(VelmoraCompositor& state);

// The screens changed: the desk casts are laid out again, and a waiting monitor cast may start.
void cast_screens_changed(VelmoraCompositor& state);
// The engine's captured frame, or why it sent none.
void cast_captured(VelmoraCompositor& state, event::Captured captured);
// The engine stopped a capture.
void cast_capture_ended(VelmoraCompositor& state, std::uint32_t capture);
// A new engine was joined: shots waiting for the old one fail and the casts it fed end.
void casts_lose_the_engine(VelmoraCompositor& state);
// A client window published a frame; `damage` is what changed, in frame pixels.
void cast_the_window_frame(VelmoraCompositor& state, const std::string& window, const std::optional<BufferRect>& damage);

}  // namespace velmora::compositor
