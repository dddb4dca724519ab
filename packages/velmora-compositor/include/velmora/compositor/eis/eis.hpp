#pragma once
// The emulated-input service's vocabulary: the handle the portal thread holds, the orders it
// carries into the event loop, and the handles whose end lets go of a session's input.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/channel.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora::compositor::eis {

// Which devices a client may have.
struct DeviceSet {
    bool pointer = false;
    bool absolute_pointer = false;
    bool keyboard = false;
    bool touchscreen = false;
    bool operator==(const DeviceSet&) const = default;
};

enum class Edge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// An accepted pointer barrier, desk coordinates; `from` and `to` are both covered.
struct Barrier {
    std::uint32_t id = 0;
    std::int32_t line = 0;
    std::int32_t from = 0;
    std::int32_t to = 0;
    Edge edge = Edge::Left;
    bool operator==(const Barrier&) const = default;
};

namespace capture {
// Where the pointer was when a capture began.
struct Captured {
    double x = 0;
    double y = 0;
    std::uint32_t activation_id = 0;
    std::uint32_t barrier_id = 0;
    bool operator==(const Captured&) const = default;
};
using OnCapture = std::function<void(Captured)>;
}  // namespace capture

// One emulated input event; positions of the absolute kinds are in region space.
namespace emulated {
struct Motion {
    double dx = 0;
    double dy = 0;
    bool operator==(const Motion&) const = default;
};
struct MotionAbsolute {
    double x = 0;
    double y = 0;
    bool operator==(const MotionAbsolute&) const = default;
};
struct Button {
    std::uint32_t button = 0;
    bool pressed = false;
    bool operator==(const Button&) const = default;
};
struct Axis {
    double dx = 0;
    double dy = 0;
    bool operator==(const Axis&) const = default;
};
struct AxisDiscrete {
    std::int32_t x120 = 0;
    std::int32_t y120 = 0;
    bool operator==(const AxisDiscrete&) const = default;
};
struct Key {
    std::uint32_t keycode = 0;
    bool pressed = false;
    bool operator==(const Key&) const = default;
};
struct TouchDown {
    std::uint32_t slot = 0;
    double x = 0;
    double y = 0;
    bool operator==(const TouchDown&) const = default;
};
struct TouchMotion {
    std::uint32_t slot = 0;
    double x = 0;
    double y = 0;
    bool operator==(const TouchMotion&) const = default;
};
struct TouchUp {
    std::uint32_t slot = 0;
    bool operator==(const TouchUp&) const = default;
};
}  // namespace emulated

using Emulated = std::variant<emulated::Motion, emulated::MotionAbsolute, emulated::Button, emulated::Axis,
                              emulated::AxisDiscrete, emulated::Key, emulated::TouchDown, emulated::TouchMotion,
                              emulated::TouchUp>;

// A client's place among its session's connections: the order that opens it, then its served
// record, hold it for as long as its connection lives; the session sees through a weak
// reference whether it is still held.
struct Place {};

namespace order {
// A new client on the server end of a socket pair (already non-blocking). With `capture`, the
// client receives the seat's input while its capture is active.
struct Open {
    OwnedFd socket;
    DeviceSet devices;
    std::uint64_t id = 0;
    capture::OnCapture capture;
    std::shared_ptr<const Place> place;
};
struct Barriers {
    std::uint64_t id = 0;
    std::vector<Barrier> barriers;
};
struct Enable {
    std::uint64_t id = 0;
    bool enabled = false;
};
struct Release {
    std::uint64_t id = 0;
};
// Lets go of everything the session or client holds, then disconnects a client.
struct End {
    std::uint64_t id = 0;
};
struct Emulate {
    std::uint64_t id = 0;
    Emulated event;
};
struct Keysym {
    std::uint64_t id = 0;
    std::uint32_t keysym = 0;
    bool pressed = false;
};
}  // namespace order

using Order = std::variant<order::Open, order::Barriers, order::Enable, order::Release, order::End, order::Emulate,
                           order::Keysym>;

using Ids = std::shared_ptr<std::atomic<std::uint64_t>>;

// Any thread may hold and copy it; copies share the channel and the id counter.
class Eis {
public:
    Eis(Sender<Order> orders, Ids ids) : orders_(std::move(orders)), ids_(std::move(ids)) {}

    // Ids of sessions and clients: from 0, never reused in a run.
    std::uint64_t next_id() const { return ids_->fetch_add(1); }
    // Queues the order and wakes the loop; false once the loop is gone.
    bool send(Order order) const { return orders_.send(std::move(order)); }

private:
    Sender<Order> orders_;
    Ids ids_;
};

// Sends `End` for its id when destroyed: a session's end lets go of what it held.
class Session {
public:
    Session(Eis eis, std::uint64_t id, std::weak_ptr<const Place> place = {})
        : eis_(std::make_unique<Eis>(std::move(eis))), id_(id), place_(std::move(place)) {}
    Session(Session&&) noexcept = default;
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            end();
            eis_ = std::move(other.eis_);
            id_ = other.id_;
            place_ = std::move(other.place_);
        }
        return *this;
    }
    ~Session() { end(); }

    std::uint64_t id() const { return id_; }
    // Whether the client opened with its place still holds it: false once it has left.
    bool served() const { return !place_.expired(); }

private:
    void end() {
        if (eis_) eis_->send(order::End{id_});
        eis_.reset();
    }

    std::unique_ptr<Eis> eis_;
    std::uint64_t id_ = 0;
    std::weak_ptr<const Place> place_;
};

// An input-capture session's EIS client; the same ending as a `Session`.
using Capture = Session;

}  // namespace velmora::compositor::eis
