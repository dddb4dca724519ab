/*
 * Paces cast frames to the consumer's frame rate. damaged() gathers damage rectangles and reserves
 * a free buffer to fill. due() releases the held buffer with its gathered damage once an interval
 * has passed since the last frame, and next() tells when that will be. Damage beyond most_damage
 * rectangles collapses into one bounding box.
 */
#include "velmora/compositor/casting/pacing.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "velmora/compositor/casting/region.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor::casting {

namespace {

Instant after(Instant last, std::chrono::nanoseconds interval) {
    // The check runs before adding, so that last + interval cannot overflow the clock's range.
    check(last.time_since_epoch().count() <= (Instant::max() - interval).time_since_epoch().count(),
          "a frame time plus its interval is an instant");
    return last + interval;
}

}  // namespace

// Works in 64 bits, so x + width cannot overflow, and clamps the result back into the rectangle's
// range.
BufferRect bounding_box(const std::vector<BufferRect>& rects) {
    std::int64_t left = std::numeric_limits<std::int32_t>::max();
    std::int64_t top = std::numeric_limits<std::int32_t>::max();
    std::int64_t right = std::numeric_limits<std::int32_t>::min();
    std::int64_t bottom = std::numeric_limits<std::int32_t>::min();
    for (const BufferRect& rect : rects) {
        left = std::min<std::int64_t>(left, rect.x);
        top = std::min<std::int64_t>(top, rect.y);
        right = std::max<std::int64_t>(right, std::int64_t(rect.x) + rect.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t(rect.y) + rect.height);
    }
    return BufferRect{region::clamped(left), region::clamped(top), region::clamped(right - left),
                      region::clamped(bottom - top)};
}

Pacing::Pacing(std::uint32_t rate)
    : interval_(rate == 1 ? std::chrono::nanoseconds(std::chrono::seconds(1))
                          : std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(rate, 1))) {
    check(rate != 0, "a consumer's frame rate is at least 1");
}

std::optional<BufferId> Pacing::damaged(const std::vector<BufferRect>& rects) {
    damage_.insert(damage_.end(), rects.begin(), rects.end());
    // Damage is merged as soon as it passes most_damage rectangles, so it never grows without
    // bound while no frame is sent.
    if (damage_.size() > most_damage) damage_ = {bounding_box(damage_)};
    // One buffer at a time is held. Further damage joins the pending frame without taking another
    // buffer.
    if (held_) return held_;
    // With no free buffer, the damage stays pending and the caller gets no buffer to fill.
    if (free_.empty()) return std::nullopt;
    held_ = free_.front();
    free_.pop_front();
    return held_;
}

Pacing::Due Pacing::due(Instant now) {
    if (!held_) return Idle{};
    // The first frame is never delayed. Later frames wait until last + interval.
    if (last_) {
        const Instant next = after(*last_, interval_);
        if (now < next) return Wait{next};
    }
    const BufferId buffer = *held_;
    held_.reset();
    last_ = now;
    // The damage is handed over and emptied in one step, so the next frame starts from none.
    return Frame{std::exchange(damage_, {}), buffer};
}

std::optional<Instant> Pacing::next() const {
    // A time is given only when a frame is waiting on the interval. With no held buffer, or before
    // any frame, there is nothing to wait for.
    if (!last_ || !held_) return std::nullopt;
    return after(*last_, interval_);
}

}  // namespace velmora::compositor::casting
