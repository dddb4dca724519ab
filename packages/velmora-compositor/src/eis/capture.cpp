// The capture step of the seat's input path: a pointer pushed through a barrier starts a
// capture, and while it lasts the seat's pointer and keys go to the capturing client.
#include "velmora/compositor/eis/capture.hpp"

#include <time.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "velmora/compositor/eis/clients.hpp"
#include "velmora/compositor/eis/served.hpp"
#include "velmora/compositor/requests/client_request.hpp"

namespace velmora::compositor::eis::capture {

namespace {

namespace cr = client_request;

std::uint64_t monotonic_us() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Where a motion puts the pointer on the desk: the first window of its app id, else none.
std::optional<std::pair<double, double>> on_the_desk(const cr::PointerMotion& motion, const desk::Desk& desk) {
    for (const desk::DeskWindow& window : desk.windows)
        if (window.app_id == motion.app_id) return std::pair(window.left + motion.x, window.top + motion.y);
    return std::nullopt;
}

bool crosses(const Barrier& barrier, double x, double y) {
    const bool vertical = barrier.edge == Edge::Left || barrier.edge == Edge::Right;
    const double along = vertical ? y : x;
    const double across = vertical ? x : y;
    // The last pixel counts: `to` covers everything up to the next one.
    if (!(barrier.from <= along && along < static_cast<double>(barrier.to) + 1)) return false;
    const bool low_side = barrier.edge == Edge::Left || barrier.edge == Edge::Top;
    return low_side ? across <= barrier.line : across >= barrier.line;
}

bool activate_at_a_barrier(Served& client, const cr::PointerMotion& motion, const desk::Desk& desk) {
    const auto p = on_the_desk(motion, desk);
    if (!p) return false;
    Capture& capture = *client.capture;
    for (const Barrier& barrier : capture.barriers) {
        if (!crosses(barrier, p->first, p->second)) continue;
        const std::uint32_t activation = ++capture.activation;
        capture.active = true;
        capture.x = p->first;
        capture.y = p->second;
        for (const Device& device : client.devices) client.connection->start_emulating(device.id, activation);
        clients::flush(client);
        if (capture.on_capture)
            capture.on_capture(Captured{.x = p->first, .y = p->second, .activation_id = activation, .barrier_id = barrier.id});
        return true;
    }
    return false;
}

// Sends one event on the first device of a kind, with its frame; a device without the
// interface gets the frame alone, and a client without the device nothing.
template <class Send>
void forward(Served& client, devices::Kind kind, Send send) {
    const Device* device = client.first(kind);
    if (device == nullptr) return;
    send(*client.connection, device->id);
    client.connection->frame(device->id, monotonic_us());
    clients::flush(client);
}

void forward_while_active(Served& client, const ClientRequest& request, const desk::Desk& desk) {
    using Kind = devices::Kind;
    using velmora::eis::Connection;
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, cr::PointerMotion>) {
                const auto q = on_the_desk(r, desk);
                if (!q) return;
                Capture& capture = *client.capture;
                const double dx = q->first - capture.x;
                const double dy = q->second - capture.y;
                capture.x = q->first;
                capture.y = q->second;
                forward(client, Kind::Pointer, [&](Connection& c, std::uint64_t d) {
                    c.motion_relative(d, static_cast<float>(dx), static_cast<float>(dy));
                });
            } else if constexpr (std::is_same_v<R, cr::PointerButton>) {
                forward(client, Kind::Pointer, [&](Connection& c, std::uint64_t d) { c.button(d, r.button, r.pressed); });
            } else if constexpr (std::is_same_v<R, cr::PointerAxis>) {
                forward(client, Kind::Pointer, [&](Connection& c, std::uint64_t d) {
                    if (r.v120_x != 0 || r.v120_y != 0) c.scroll_discrete(d, r.v120_x, r.v120_y);
                    else c.scroll(d, static_cast<float>(r.dx), static_cast<float>(r.dy));
                });
            } else if constexpr (std::is_same_v<R, cr::Key>) {
                forward(client, Kind::Keyboard, [&](Connection& c, std::uint64_t d) { c.key(d, r.keycode, r.pressed); });
            }
            // A pointer leave has nothing to tell the client.
        },
        request);
}

bool is_seat_input(const ClientRequest& request) {
    return std::holds_alternative<cr::PointerMotion>(request) || std::holds_alternative<cr::PointerLeave>(request) ||
           std::holds_alternative<cr::PointerButton>(request) || std::holds_alternative<cr::PointerAxis>(request) ||
           std::holds_alternative<cr::Key>(request);
}

}  // namespace

bool offer(ServedTable& served, const std::function<desk::Desk()>& desk, const ClientRequest& request) {
    if (!is_seat_input(request)) return false;
    auto table = served.try_take();
    if (!table) return false;
    std::optional<desk::Desk> snapshot;
    for (auto& [id, client] : **table) {
        if (!client.capture || !client.connected() || !client.capture->enabled) continue;
        if (!snapshot) snapshot = desk();
        if (client.capture->active) {
            forward_while_active(client, request, *snapshot);
            return true;
        }
        const auto* motion = std::get_if<cr::PointerMotion>(&request);
        if (motion != nullptr && activate_at_a_barrier(client, *motion, *snapshot)) return true;
    }
    return false;
}

}  // namespace velmora::compositor::eis::capture
