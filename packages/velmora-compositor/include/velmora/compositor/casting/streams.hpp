#pragma once
// The event loop's side of casting: every running cast, what it shows, the buffers its
// stream lent, and when its next frame may leave. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/arrow.hpp"
#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/casting/cast_shots.hpp"
#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/gpu.hpp"
#include "velmora/compositor/casting/messages.hpp"
#include "velmora/compositor/casting/negotiation.hpp"
#include "velmora/compositor/casting/pacing.hpp"
#include "velmora/compositor/casting/region.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::casting {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// What a cast shows.
struct Shows {
    struct Desk {
        std::vector<region::Piece> pieces;
        Size size;                           // the frame size of the layout
        std::optional<std::string> monitor;  // a monitor cast; none for a region
        BufferRect rect;                     // desk coordinates
    };
    struct Window {
        std::string id;
    };
    struct BrowserWindow {
        std::uint32_t handle = 0;  // of its engine capture
    };
    std::variant<Desk, Window, BrowserWindow> what;
};

// The loop's record of one cast; the PipeWire thread keeps its own.
struct Cast {
    std::optional<negotiation::Negotiated> format;
    Size size;
    negotiation::Pixel pixel = negotiation::Pixel::Bgrx;
    std::optional<Pacing> pacing;
    Shows shows;
    std::map<BufferId, producer::Target> targets;
    Size asked;  // the last size told to the PipeWire thread
    CursorState cursor;
    bool streaming = false;
    std::uint8_t cursor_mode = 0;
};

// The pointer as the shell last reported it: the window under it, and where in that window.
struct PointerReport {
    std::string window;
    double x = 0;
    double y = 0;
};

// How one buffer is to be filled.
struct Drawing {
    const producer::Target& target;
    negotiation::Pixel pixel;
    Size size;
    CursorState cursor;
    const cursor::Arrow& arrow;
};

class Streams;

// Where casts' pictures come from: the windows' frames, the engine's captures of displays
// and browser windows, and the drawing of them into buffers.
class Pictures {
public:
    virtual ~Pictures() = default;
    // None when the cast shows nothing now.
    virtual std::optional<View> view(const Streams& streams, const Cast& cast) = 0;
    // Draws the view and the cursor into the buffer; for a GPU buffer, the fence of the draw
    // when it can be exported. An error is the reason the frame could not be filled.
    virtual Result<std::optional<OwnedFd>, std::string> fill(const View& view, const Drawing& drawing) = 0;
    // Has the displays captured at these sizes for the owner (display id, width, height),
    // letting go of the others it held.
    virtual Result<Unit, std::string> show(StreamId owner,
                                           std::span<const captures::Wanted> sizes) = 0;
    // The owner needs no display capture any more.
    virtual void forget(StreamId owner) = 0;
    // A browser window's capture is over.
    virtual void stop(std::uint32_t handle) = 0;
    // Starts capturing a browser window for a cast: the capture's handle.
    virtual Result<std::uint32_t, std::string> start_browser_window(const std::string& window) = 0;
    // A one-off image of the part of the desk (desk coordinates), labelled with the windows.
    virtual void shoot(std::uint64_t id, const Result<BufferRect, std::string>& part, std::vector<Candidate> windows,
                       DeskReply reply, std::span<const region::Screen> screens) = 0;
    // A desk shot waiting under that id is answered with the error; false when none waits.
    virtual bool fail_shot(std::uint64_t id, const std::string& why) = 0;
    // A one-off image of a browser window, from its first captured frame.
    virtual void shoot_browser_window(const std::string& window, ShotReply reply) = 0;
    // A one-off image of the frame a window last showed.
    virtual void shoot_window(const std::string& window, ShotReply reply) = 0;
};

// Where the loop's messages to the PipeWire thread go; false when they can no longer.
using Link = std::function<bool(ToPipewire)>;
// Starts the PipeWire thread: its answers go to `tell`; it renders on the node when given.
using StartLink = std::function<Link(Sender<ToWayland> tell, std::optional<std::string> node)>;

class Streams {
public:
    Streams(Sender<ToWayland> tell, std::optional<negotiation::Gpu> gpu, StartLink start,
            std::unique_ptr<Pictures> pictures);

    std::optional<std::pair<double, double>> at;
    std::vector<region::Screen> screens;
    cursor::Arrow arrow;
    std::optional<negotiation::Gpu> gpu;
    std::optional<PointerReport> pointer;
    std::unordered_map<StreamId, Cast> casts;
    std::map<std::string, Size> sizes;
    std::map<std::string, Shot> shots;
    std::map<std::string, Latest> latest;

    Pictures& pictures() const { return *pictures_; }
    // The casts that show the client window.
    std::vector<StreamId> showing(const std::string& window) const;

    // Hands the message to the PipeWire thread, starting it on first use.
    void send(ToPipewire message);

    // The damage (frame pixels) reaches the cast: a lent buffer is composed at once and sent
    // when due, else kept for the deadline.
    void offer(StreamId stream, std::vector<BufferRect> rects, Instant now);
    // The earliest instant a composed frame becomes due, once a frame was sent.
    std::optional<Instant> next_due() const;
    // The composed frames whose time has come, for the deadline to send.
    void send_the_due(Instant now);

    // Composing a frame failed: the cast ends.
    void fail(StreamId stream, const std::string& why);
    // What the cast showed went away.
    void end_or_fail(StreamId stream, const std::string& why);
    // The client window is gone: its records go, and its casts end with their consumers
    // told the source is gone.
    void forget_window(const std::string& window);

    // The screens changed: every desk cast is laid out again, or ends.
    void change_screens(std::vector<region::Screen> screens);
    // Lays the rectangle over the screens and has the displays under it captured.
    Result<Shows::Desk, std::string> desk(StreamId owner, std::optional<std::string> monitor, const BufferRect& rect);

    // The pointer moved: the casts it touches, each with the rectangles to repaint.
    std::vector<std::pair<StreamId, std::vector<BufferRect>>> moved(std::optional<PointerReport> report,
                                                                    std::optional<std::pair<double, double>> at);

    // What the PipeWire thread told the loop; true when a cast ended.
    bool heard(ToWayland message, Instant now);

private:
    void fill(StreamId stream, Cast& cast, BufferId buffer, const View& view, Instant now);

    Sender<ToWayland> tell_;
    StartLink start_;
    Link link_;
    std::unique_ptr<Pictures> pictures_;
};

// Where the cursor is and how it is shown, for a cast in this mode.
CursorState cursor_state(std::uint8_t cursor_mode, const std::optional<std::pair<double, double>>& pointer);

}  // namespace velmora::compositor::casting
