#pragma once
// When a cast may send its next frame: damage piles up between frames, a lent buffer is
// composed as soon as there is damage, and it leaves no sooner than one interval after the
// last frame.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "velmora/compositor/casting/messages.hpp"
#include "velmora/compositor/loop/buffer_rect.hpp"
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor::casting {

// The consumer's damage metadata has this many slots.
inline constexpr std::size_t most_damage = 16;

// The smallest rectangle holding all of them (computed in 64 bits, saturated to i32).
BufferRect bounding_box(const std::vector<BufferRect>& rects);

class Pacing {
public:
    struct Frame {
        std::vector<BufferRect> damage;
        BufferId buffer = 0;
    };
    struct Wait {
        Instant until;
    };
    struct Idle {};
    using Due = std::variant<Frame, Wait, Idle>;

    // `rate`: the consumer's frame-rate limit, 1 to 60.
    explicit Pacing(std::uint32_t rate);

    // Adds damage; the buffer to compose into (held, else the oldest lent one), or none.
    std::optional<BufferId> damaged(const std::vector<BufferRect>& rects);
    Due due(Instant now);
    // When the held buffer may leave, once a frame was sent; none otherwise.
    std::optional<Instant> next() const;

    void lend(BufferId buffer) { free_.push_back(buffer); }
    // Every buffer may be gone: none is free or held any more; the damage stays.
    void forget_buffers() {
        free_.clear();
        held_.reset();
    }

    const std::deque<BufferId>& free() const { return free_; }
    const std::vector<BufferRect>& damage() const { return damage_; }
    std::optional<BufferId> held() const { return held_; }
    std::chrono::nanoseconds interval() const { return interval_; }
    std::optional<Instant> last() const { return last_; }

private:
    std::deque<BufferId> free_;
    std::vector<BufferRect> damage_;
    std::optional<BufferId> held_;
    std::chrono::nanoseconds interval_;
    std::optional<Instant> last_;
};

}  // namespace velmora::compositor::casting
