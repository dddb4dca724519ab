#pragma once
// The joined engine as the compositor keeps it: the Engine with everything the compositor
// remembers about what it gave it (each window's engine surface, imported buffers, frames
// waiting for an import or a configure, buffers the engine holds, the last placement shown
// per window) and the broker socket it joined at. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/compositor/engine/engine_imports.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor {

// One display as the laid-out desktop states it to the engine.
struct ConnectorState {
    std::uint64_t id = 0;
    std::array<std::uint8_t, 8> value{};
    double scale = 1.0;
    struct Rect {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::optional<Rect> rect;
    bool first_flag = false;
    bool second_flag = false;
};

// A pointer device and the engine display it drives.
struct PointerBinding {
    std::string device;
    std::uint64_t display = 0;
};

struct Surfaces {
    std::map<std::string, std::uint32_t> by_app;
    std::set<std::uint32_t> configured;
    std::map<std::uint32_t, std::uint64_t> frame_counts;

    // The app id whose engine surface this is.
    std::optional<std::string> app_of(std::uint32_t surface) const;
};

// How put_up went.
struct PutUp {
    struct Shown {
        std::uint64_t frame = 0;
        std::optional<Submitted> older;
    };
    struct Importing {
        std::optional<Submitted> older;
    };
    struct Refused {
        Frame frame;
    };
    std::variant<Shown, Importing, Refused> outcome;
};

// How submit went.
struct Submission {
    enum class Kind { ShownNow = 0, Queued = 1, NotShown = 2 };
    Kind kind = Kind::NotShown;
    std::uint64_t frame = 0;  // with ShownNow
    std::optional<Submitted> older;
};

// What a rejoin made of the windows.
struct Reconnected {
    std::vector<Release> returned;
    std::optional<EngineError> failure;
    std::vector<std::string> shown;
    std::vector<std::string> blank;
};

class EngineSession {
public:
    // Opens libvelmora_engine.so by its bare name and joins the engine at the socket.
    static Result<EngineSession, EngineError> load(const std::string& broker_socket);
    // The same with the library named by the caller.
    static Result<EngineSession, EngineError> load_library(const std::string& library, const std::string& broker_socket);

    // Whether there is a connection (none after a rejoin whose join failed).
    bool joined() const { return engine.handle() != nullptr; }
    // The engine's event descriptor.
    int fd() const;

    // Tells the engine the laid-out displays.
    void configure_displays(const std::vector<ConnectorState>& states);
    // Tells the engine which display each pointer device drives.
    void configure_pointers(const std::vector<PointerBinding>& bindings);
    // Logs that the engine refused the frame's buffer.
    static void say_it_was_refused(const Frame& frame);
    static std::vector<Release> returned(std::vector<std::pair<std::uint32_t, Submitted>> buffers, Reason reason);

    // Captures, for screen casting: the capture id, or why there is none.
    Result<std::uint32_t, std::string> start(std::int64_t display, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t rate);
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window, std::uint32_t rate);
    void resize(std::uint32_t capture, std::uint32_t width, std::uint32_t height);
    void stop(std::uint32_t capture);
    void release(std::uint32_t capture, std::uint64_t frame);

    // Submissions.
    std::optional<std::uint32_t> surface_for(const std::string& app_id);
    Submission submit(const std::string& app_id, Submitted submitted, FrameContent content, Placement placement,
                      DamageBox damage, OwnedFd fence, Instant now);
    PutUp put_up(const std::string& app_id, std::uint32_t surface, Frame frame, DamageBox damage, Instant now);
    std::uint64_t show(const std::string& app_id, std::uint32_t surface, std::uint64_t buffer, Placement placement,
                       Submitted submitted, OwnedFd fence, DamageBox damage, Instant now);
    std::vector<Release> overdue(Instant now);
    std::optional<std::uint64_t> frame_of(const std::string& app_id) const;
    // Whether dmabuf imports run in the background.
    bool imports_in_the_background() const { return engine.has("velmora_surface_import_async"); }

    // Rejoins at the same broker socket and puts back each window's last frame, whose
    // content `rebuild` makes again from what was submitted (none: it cannot be).
    Reconnected reconnect(Instant now, const std::function<std::optional<FrameContent>(const Submitted&)>& rebuild);
    // The engine's half of forgetting a window: what to give back.
    std::vector<Release> window_gone(const std::string& app_id);

    // The diagnostic samplers: the pixel the engine drew there, when it answers.
    std::optional<std::uint32_t> spike_pixel(std::int32_t x, std::int32_t y);
    std::optional<std::uint32_t> spike_window_center();

    Engine engine;
    bool warned_turned = false;
    bool warned_box = false;
    bool warned_crop = false;
    std::string broker_socket;
    Surfaces surfaces;
    Imports imports;
    std::uint64_t import_tickets = 0;
    HeldBuffers held_buffers;
    std::map<std::string, Placement> last_placements;
    Waiting waiting;

private:
    EngineSession(Engine engine, std::string broker_socket);
    // The submit call the library offers, falling back step by step.
    void submit_now(std::uint32_t surface, std::uint64_t buffer, const Placement& placement, const DamageBox& damage);
};

}  // namespace velmora::compositor
