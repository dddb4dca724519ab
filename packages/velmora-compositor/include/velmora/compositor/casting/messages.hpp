#pragma once
// What the event loop and the PipeWire thread tell each other about casts.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/casting/memory.hpp"
#include "velmora/compositor/casting/negotiation.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor {
struct Dmabuf;
}

namespace velmora::compositor::casting {

// A buffer of one cast, numbered in the order PipeWire added them, from 0.
using BufferId = std::uint32_t;

// The cursor of one frame: 0 hidden, 1 at (x, y), 2 none, 3 drawn into the frame at (x, y).
struct CursorState {
    std::uint32_t state = 2;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const CursorState&) const = default;
};

namespace producer {
// The memory of one buffer, shared by the loop (which fills it) and the PipeWire thread.
using Target = std::variant<std::shared_ptr<memory::Mapping>, std::shared_ptr<const Dmabuf>>;
}  // namespace producer

struct ToPipewire {
    struct Cast {
        std::vector<negotiation::Offered> offered;
        Events listener;
        StreamId id;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint8_t cursor_mode = 0;
    };
    struct Resize {
        StreamId id;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct Frame {
        std::vector<BufferRect> damage;
        StreamId id;
        CursorState cursor;
        BufferId buffer = 0;
        std::optional<OwnedFd> fence;  // signals when the GPU has written the buffer
    };
    struct NeedBuffer {
        StreamId id;
    };
    struct End {
        lifecycle::Ended ended;
        StreamId id;
    };
    std::variant<Cast, Resize, Frame, NeedBuffer, End> what;
};

struct ToWayland {
    struct Format {
        negotiation::Negotiated negotiated;
        StreamId id;
        std::uint32_t rate = 60;  // the consumer's frame-rate limit, 1 to 60
    };
    struct Added {
        producer::Target target;
        StreamId id;
        BufferId buffer = 0;
    };
    struct Removed {
        StreamId id;
        BufferId buffer = 0;
    };
    struct Lent {
        StreamId id;
        BufferId buffer = 0;
    };
    struct Streaming {
        StreamId id;
        bool on = false;
    };
    struct Ended {
        StreamId id;
    };
    std::variant<Format, Added, Removed, Lent, Streaming, Ended> what;
};

}  // namespace velmora::compositor::casting
