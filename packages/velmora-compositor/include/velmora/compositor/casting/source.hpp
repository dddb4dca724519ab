#pragma once
// What a cast or a shot shows, and how a cast ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/compositor/loop/buffer_rect.hpp"

namespace velmora::compositor::casting {

struct Source {
    struct Window {
        std::string id;  // the window id the shell and the desktop model use
        bool operator==(const Window&) const = default;
    };
    struct BrowserWindow {
        std::string id;  // the engine's id for it
        bool operator==(const BrowserWindow&) const = default;
    };
    struct Monitor {
        std::string name;
        bool operator==(const Monitor&) const = default;
    };
    struct Region {
        BufferRect area;  // desk coordinates
        bool operator==(const Region&) const = default;
    };
    std::variant<Window, BrowserWindow, Monitor, Region> what;
    bool operator==(const Source&) const = default;

    // "X,Y,WxH" (signed decimal i32s, no spaces) is a region; any other text names a monitor.
    static Source desk(std::string_view text);
};

// One thing that can be cast now, for the shell's picker and for matching saved grants.
struct Candidate {
    std::string title;
    std::string app_id;
    Source source;
    std::optional<BufferRect> area;  // where it is on the desk, when it is shown
};

namespace lifecycle {
struct Ended {
    enum class Kind { ConsumerLeft, SourceGone, Stopped, Failed };
    Kind kind = Kind::Stopped;
    std::string why;  // for Failed
    bool operator==(const Ended&) const = default;
    // As logs print it: ConsumerLeft, ..., Failed("why").
    std::string debug() const;
};
}  // namespace lifecycle

// What a cast tells its requester: its stream's node, then its end.
struct Event {
    struct Ready {
        std::uint32_t node = 0;
    };
    std::variant<Ready, lifecycle::Ended> what;
    // Ready { node: 7 } or Ended(ConsumerLeft).
    std::string debug() const;
};

}  // namespace velmora::compositor::casting
