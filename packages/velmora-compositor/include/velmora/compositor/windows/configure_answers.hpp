#pragma once
// Which configure a window's frame answers, and one size change in flight per window.
//
// The engine numbers its resize requests; every configure sent for one is remembered under
// its serial, so that the serial a client acknowledged before committing tells which request
// the frame answers. A client that has not answered the last new size it was sent gets the
// newer sizes held (the newest wins), until it answers or 500 ms have passed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor::configure_answers {

inline constexpr std::chrono::nanoseconds answer_time = std::chrono::milliseconds(500);

// The number a frame answering no recorded resize carries for a surface that is not a toplevel.
inline constexpr std::uint64_t no_resize = std::numeric_limits<std::uint64_t>::max();

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Pixels&) const = default;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Size&) const = default;
};

// One engine resize request of a window.
struct Resize {
    std::uint64_t number = 0;
    Pixels pixels;  // the element's size as the engine reported it
    Size size;      // the logical size the window is configured with
    bool operator==(const Resize&) const = default;
};

// What to do with a new resize.
namespace asked {
struct Now {
    bool operator==(const Now&) const = default;
};
// Held; the overdue timer is to fire at the deadline.
struct Later {
    Instant deadline;
    bool operator==(const Later&) const = default;
};
// Held in place of an older held one, whose timer is already armed.
struct Held {
    bool operator==(const Held&) const = default;
};
}  // namespace asked
using Asked = std::variant<asked::Now, asked::Later, asked::Held>;

// The resize a commit answers.
struct AnsweredBox {
    std::uint64_t number = 0;     // 0: none recorded; no_resize: not a toplevel
    std::optional<Size> size;     // the configured size the frame was drawn for
    std::optional<Pixels> pixels;  // the pixel size recorded with the number
    bool operator==(const AnsweredBox&) const = default;
};

struct NumberFor {
    std::uint64_t number = 0;
    std::optional<Pixels> pixels;
    bool operator==(const NumberFor&) const = default;
};

// Wrap-around order of serials: within half the range the plain order holds, beyond it the
// order is reversed.
template <class Serial>
constexpr bool at_or_before(Serial a, Serial b) {
    static_assert(std::is_unsigned_v<Serial>);
    if (a == b) return true;
    const Serial apart = a < b ? Serial(b - a) : Serial(a - b);
    const bool plain = apart < Serial(std::numeric_limits<Serial>::max() >> 1);
    return plain ? a < b : a > b;
}

template <class Serial>
class ConfigureAnswers {
public:
    struct Sent {
        Serial serial{};
        std::uint64_t number = 0;
        Pixels pixels;
        bool operator==(const Sent&) const = default;
    };
    struct Awaited {
        Serial serial{};
        Instant at;
        bool operator==(const Awaited&) const = default;
    };

    Asked asked(const Resize& resize, Instant now) {
        // A request for the size last sent goes out at once: only its number is new.
        if (!awaited_ || last_size_ == resize.size) {
            held_.reset();
            return asked::Now{};
        }
        const Instant deadline = awaited_->at + answer_time;
        if (now >= deadline) {
            held_.reset();
            return asked::Now{};
        }
        const bool first = !held_;
        held_ = resize;
        if (first) return asked::Later{deadline};
        return asked::Held{};
    }

    // A configure went out for the resize under `serial`; true when it is a new size, which
    // the window is now awaited to answer.
    bool sent(Serial serial, const Resize& resize, Instant now) {
        sent_.push_back(Sent{serial, resize.number, resize.pixels});
        if (last_size_ == resize.size) return false;
        last_size_ = resize.size;
        awaited_ = Awaited{serial, now};
        return true;
    }

    // A commit with the serial the client last acknowledged: the held resize to send now,
    // when the commit answers the awaited configure.
    std::optional<Resize> answered(std::optional<Serial> acknowledged) {
        if (!awaited_ || !acknowledged || !at_or_before(awaited_->serial, *acknowledged)) return std::nullopt;
        awaited_.reset();
        return std::exchange(held_, std::nullopt);
    }

    // The held resize, once the awaited configure has gone unanswered for the answer time.
    std::optional<Resize> overdue(Instant now) {
        if (!awaited_ || now < awaited_->at + answer_time) return std::nullopt;
        return std::exchange(held_, std::nullopt);
    }

    // The number of the resize a commit with this acknowledged serial answers. Entries older
    // than the answered one are dropped; the answered one stays for later commits.
    NumberFor number_for(std::optional<Serial> acknowledged) {
        std::uint64_t number = 0;
        if (acknowledged) {
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < sent_.size(); ++i) {
                if (at_or_before(sent_[i].serial, *acknowledged)) found = i;
            }
            if (found) {
                sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(*found));
                number = sent_.front().number;
            }
        }
        for (const Sent& entry : sent_) {
            if (entry.number == number) return NumberFor{number, entry.pixels};
        }
        return NumberFor{number, std::nullopt};
    }

    const std::optional<Resize>& held() const { return held_; }
    const std::deque<Sent>& sent() const { return sent_; }
    const std::optional<Awaited>& awaited() const { return awaited_; }
    const std::optional<Size>& last_size() const { return last_size_; }

private:
    std::optional<Resize> held_;
    std::deque<Sent> sent_;
    std::optional<Awaited> awaited_;
    std::optional<Size> last_size_;
};

}  // namespace velmora::compositor::configure_answers
