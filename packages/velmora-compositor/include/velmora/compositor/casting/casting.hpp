#pragma once
// The cast service's one vocabulary: a handle any thread may hold, and the requests it carries
// into the event loop, where they are carried out one at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/source.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/reply.hpp"
#include "velmora/result.hpp"

namespace velmora::host::screenshot {
struct Shot;
}

namespace velmora::compositor::casting {

namespace shots {
struct Desk;
}

// The name of one cast on the event loop and the PipeWire thread.
struct StreamId {
    std::uint64_t value = 0;
    auto operator<=>(const StreamId&) const = default;
    // StreamId(7)
    std::string debug() const;
};

// Called with each event of a cast: on the loop when it is refused at once, else on the
// PipeWire thread (Ready once, Ended once).
using Events = std::function<void(Event)>;
// Answers a desk or monitor shot, exactly once.
using DeskReply = std::function<void(Result<shots::Desk, std::string>)>;
// Answers a window or browser-window shot, at most once.
using ShotReply = std::function<void(Result<host::screenshot::Shot, std::string>)>;

struct Request {
    struct Cast {
        StreamId id;
        Source source;
        std::uint8_t cursor_mode = 0;  // 0 none, 1 drawn into the frames, 2 as metadata
        Events events;
    };
    struct Stop {
        StreamId id;
    };
    struct Candidates {
        Replier<std::vector<Candidate>> reply;
    };
    struct ShootDesk {
        std::uint64_t id = 0;
        DeskReply reply;
    };
    struct ShootMonitor {
        std::string name;
        std::optional<BufferRect> area;  // within the monitor, from its top-left corner
        std::uint64_t id = 0;
        DeskReply reply;
    };
    struct ShootWindow {
        std::string window;
        ShotReply reply;
    };
    struct ShootBrowserWindow {
        std::string window;
        ShotReply reply;
    };
    std::variant<Cast, Stop, Candidates, ShootDesk, ShootMonitor, ShootWindow, ShootBrowserWindow> what;
};

// Every handle of one compositor draws its ids from one counter: an id names one cast or shot
// whoever asked for it, so a shot can never take a cast's captures away.
using CastIds = std::shared_ptr<std::atomic<std::uint64_t>>;
CastIds first_cast_ids();  // hands out 1, 2, 3, ...

class Casting {
public:
    Casting(Sender<Request> requests, CastIds ids) : requests_(std::move(requests)), ids_(std::move(ids)) {}

    std::uint64_t next_id() const { return ids_->fetch_add(1); }
    // Queues the request and wakes the loop; never blocks.
    void send(Request request) const;

private:
    Sender<Request> requests_;
    CastIds ids_;
};

}  // namespace velmora::compositor::casting

template <>
struct std::hash<velmora::compositor::casting::StreamId> {
    std::size_t operator()(const velmora::compositor::casting::StreamId& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};
