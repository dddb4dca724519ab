#pragma once
// The engine and frame side of the compositor state: the engine session, the tables of
// frames on their way to it and back, and the three timers that pace them. The surfaces,
// seat, outputs and casting code it works with are reached through Desk. Main thread only.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/engine/engine_session.hpp"
#include "velmora/compositor/engine/frame_callbacks.hpp"
#include "velmora/compositor/engine/gbm.hpp"
#include "velmora/compositor/engine/latency.hpp"
#include "velmora/compositor/engine/once_per_window.hpp"
#include "velmora/compositor/engine/presentations.hpp"
#include "velmora/compositor/engine/shm_upload.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/protocol/host_message.hpp"

namespace velmora::compositor {

namespace casting {
class DeskPictures;
class Streams;
}  // namespace casting
class RendererOnTheWay;

// What the frame side asks of the rest of the compositor: the surfaces and windows, the seat
// and outputs, screen casting and the chrome link.
class Desk {
public:
    virtual ~Desk() = default;

    // Tells the pages through the outbound channel.
    virtual void tell(protocol::HostMessage message) = 0;

    // The engine configured a window at this logical size (`configure` as it came): popups
    // are left alone, toplevels are resized.
    virtual void configured(const std::string& app_id, std::uint32_t width, std::uint32_t height,
                            const event::Configure& configure) = 0;
    // The output scale, for configures that carry none.
    virtual double output_scale() const = 0;
    virtual void copied(event::Copied copied) = 0;
    // The pointer devices to bind, for the engine's displays.
    virtual std::vector<PointerBinding> pointer_bindings(const std::vector<Display>& displays) = 0;
    // The engine reported new displays (after they were stored and the pointers bound).
    virtual void displays_changed() = 0;
    virtual void captured(event::Captured captured) = 0;
    virtual void capture_ended(std::uint32_t capture) = 0;
    // The engine presented a frame (or discarded it: no `shown`); `waiting` holds the
    // feedbacks of that very frame when they were still waiting.
    virtual void presented(const std::string& app_id, std::uint64_t frame, const std::optional<event::Shown>& shown,
                           std::optional<PresentedFeedbacks> waiting) = 0;
    // Sets or clears the toplevel's suspended state (the pages are told by the caller).
    virtual void suspend_toplevel(const std::string& app_id, bool suspended) = 0;
    // A rejoin drops the old engine's captures: pending shots fail and engine-fed casts end.
    virtual void lose_the_engine() = 0;
    // After a rejoin that joined: the per-window configure answers and presentation records
    // are emptied, and the displays and both selections are stated to the new engine.
    virtual void restate_to_the_engine() = 0;
    // The window's entries in the surfaces', seat's and casting code's own tables.
    virtual void window_forgotten(const std::string& app_id) = 0;
    // What the desktop model says when a window closes.
    virtual std::vector<protocol::HostMessage> closed(const std::string& app_id) = 0;
    // The window now shows this GPU buffer: casts of it read the newest one.
    virtual void window_shown(const std::string& app_id, const DmabufRef& dmabuf, const std::array<std::uint32_t, 4>& crop,
                              std::uint32_t transform) {}
    // The casts that follow the window take its newest shot (in `Frames::streams`);
    // `damage` is the part that changed, in frame coordinates (none: nothing they must redraw).
    virtual void cast_frame(const std::string& app_id, const std::optional<BufferRect>& damage) {}
    // Gives the window's surface the keyboard and presses and releases Enter in it; false
    // when the window has no surface.
    virtual bool press_enter_into(const std::string& app_id) { return false; }
    // A client buffer's dmabuf, while it still is one.
    virtual DmabufRef committed_dmabuf(const ClientBuffer& buffer) { return buffer.dmabuf(); }
};

// What the engine was last given of a window, from which the next frame's damage is told.
struct ShownRecord {
    bool copy = false;
    std::uint32_t fourcc = 0;
    std::uint64_t box = 0;
    std::array<std::uint32_t, 4> crop{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool damage_tracked = false;
};

// The chrome's frame as last logged.
struct ChromeFrame {
    double width = 0;
    double height = 0;
    bool y_inverted = false;
    bool dmabuf = false;
    bool operator==(const ChromeFrame&) const = default;
};

// The hidden windows with their held frame callbacks, and the windows casts follow.
struct HeldFrames {
    static constexpr std::size_t most_held = 16;
    std::map<std::string, CallbackList> held;
    std::set<std::string> cast;
    bool trickling = false;
};

// What the probes on shown frames remember.
struct Probes {
    once_per_window::OncePerWindow first_frames;
    std::optional<Instant> last_probe;
    std::optional<Instant> last_colour_pass;
    std::optional<Instant> colour_search_began;
    bool colour_search_over = false;
    std::map<std::uint32_t, std::array<std::int32_t, 4>> found_colours;
    std::set<std::uint32_t> absent_colours;
    std::set<std::uint32_t> unreadable_colours;
    std::set<std::pair<std::int32_t, std::int32_t>> refused_points;
};

struct Frames {
    Frames(EventLoop& loop, std::unique_ptr<Desk> desk);
    ~Frames();

    EventLoop& loop;
    std::unique_ptr<Desk> desk;
    // Frame times of callbacks are counted from here.
    Instant time_base;

    std::optional<EngineSession> engine;
    bool engine_went_away = false;
    std::optional<std::int32_t> served_by;
    std::optional<Registration> engine_watch;
    std::vector<Display> engine_displays;

    bool software_compositing = false;
    std::unique_ptr<Renderer> renderer;
    // The renderer while its set-up still runs; `the_renderer` takes it up.
    std::unique_ptr<RendererOnTheWay> renderer_on_the_way;
    std::optional<Gbm> shm_gbm;
    Uploads uploads;
    // Each window's texture of its shared-memory frames; after `renderer`, so it goes first.
    std::map<std::string, CachedTexture> textures;
    std::map<std::string, ShownRecord> shown;
    once_per_window::OncePerWindow blank_warned;
    // The windows whose next presented frame the shell waits for.
    presentations::Presentations presentations;

    FrameCallbacks frame_callbacks;
    bool frame_deadline_watched = false;
    std::optional<Registration> frame_deadline;

    HeldFrames held_frames;
    std::optional<Registration> trickle;
    std::optional<Registration> hold_deadline;
    std::set<std::string> suspended;

    Probes probes;

    // The earliest key press into a client that no frame has shown yet; the next publish
    // takes it to time the response.
    std::optional<Instant> key_pressed_at;
    // Moves of popups held for the frames of the commit being handled, and those frames'
    // sync numbers; both are sent when the commit ends.
    std::vector<protocol::HostMessage> held_moves;
    std::vector<protocol::AppFrame> app_frames;
    // The end of the last publish: the idle timing.
    std::optional<Instant> last_publish_end;
    std::optional<ChromeFrame> chrome_frame;
    // Every cast of the loop and what the casts following a window take from its frames;
    // none until start-up has set casting up.
    std::unique_ptr<casting::Streams> streams;
    // The streams' own pictures, as the compositor made them.
    casting::DeskPictures* pictures = nullptr;

    // The latency run, once it started; the window it presses keys into.
    std::optional<Latency> latency;
    std::optional<std::string> latency_target;
    bool latency_reported = false;
    std::optional<Registration> latency_timer;

    // Milliseconds since the time base, as frame callbacks carry them.
    std::uint32_t time_ms(Instant now) const;
    std::uint32_t time_ms() const { return time_ms(std::chrono::steady_clock::now()); }
    // Whether frame callbacks wait for the engine's reports.
    bool engine_reports_frames() const;
    // Whether a joined engine can mark a surface's frames with the shell's sync numbers.
    bool engine_syncs_frames() const;
};

// Gives a buffer back to its owner and says why, as the pump does.
void take_back(Frames& frames, Release release);
// Gives a buffer back without a word: the client's buffer is released, the upload slot freed.
void give_back(Frames& frames, Release release);

// A client destroyed a buffer: the engine forgets its imports (those running are no longer
// wanted), what it held of it is let go without a release, and frames waiting on it are
// dropped.
void a_buffer_was_destroyed(Frames& frames, const ClientBuffer& buffer);

// Forgets a window everywhere: its engine surface and buffers, its slots, its waiting frame
// callbacks (answered), its casts; then the pages are told it closed.
void forget(Frames& frames, const std::string& app_id);

// The renderer, none without one; a frame that needs it while its set-up still runs waits for
// the set-up to end.
Renderer* the_renderer(Frames& frames);

}  // namespace velmora::compositor
