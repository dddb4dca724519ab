/*
 * Gives portal tests the event loop's end of the EIS order channel. OrderTap owns an Eis that
 * sends orders to an EventLoop on its own thread, where Said writes each one as a line appended
 * under a mutex. settled sends a marker End and waits for it to come back, relying on the channel
 * keeping the order things were sent in. collect repeats settled until enough lines have arrived.
 * Open orders also leave their capture callback and place handle in maps keyed by client id, and a
 * place is dropped on its client's End. Destruction ends the quit channel, whose handler stops the
 * loop before the thread is joined.
 */
#pragma once
// The event loop's end of the EIS order channel for portal tests: every order that arrives,
// written as one line, and the activation callbacks of input-capture clients.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "velmora/compositor/eis/eis.hpp"
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor::testing {

using dbus::testing::eventually;

// %g drops trailing zeros, so 1.0 prints as 1 and 0.5 as 0.5.
inline std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

inline std::string press(bool pressed) { return pressed ? " press" : " release"; }

// An order as one line of text.
struct Said {
    std::string operator()(const eis::order::End& order) const { return "end " + std::to_string(order.id); }
    // Device names follow a fixed order: pointer, absolute, keyboard, touchscreen. For example,
    // pointer and keyboard on a non-blocking socket with a capture callback give "open 0 pointer
    // keyboard nonblocking capture".
    std::string operator()(const eis::order::Open& order) const {
        const auto& d = order.devices;
        std::string line = "open " + std::to_string(order.id);
        for (const auto& [has, name] : {std::pair{d.pointer, " pointer"}, std::pair{d.absolute_pointer, " absolute"},
                                        std::pair{d.keyboard, " keyboard"}, std::pair{d.touchscreen, " touchscreen"}})
            if (has) line += name;
        // Reads the socket's file status flags to tell whether the portal made it non-blocking.
        if (order.socket.valid() && (::fcntl(order.socket.get(), F_GETFL) & O_NONBLOCK) != 0) line += " nonblocking";
        return line + (order.capture ? " capture" : "");
    }
    std::string operator()(const eis::order::Barriers& order) const {
        // Indexed by the Edge's underlying value, so the entries must stay in the enum's order.
        // Barrier{1, 0, 0, 799, Left} appends " 1:0:0:799:left", and an empty list leaves just "N
        // barriers".
        static constexpr const char* edges[] = {"left", "right", "top", "bottom"};
        std::string line = std::to_string(order.id) + " barriers";
        for (const eis::Barrier& b : order.barriers)
            line += " " + std::to_string(b.id) + ":" + std::to_string(b.line) + ":" + std::to_string(b.from) + ":" +
                    std::to_string(b.to) + ":" + edges[static_cast<int>(b.edge)];
        return line;
    }
    std::string operator()(const eis::order::Enable& order) const {
        return std::to_string(order.id) + (order.enabled ? " enable" : " disable");
    }
    std::string operator()(const eis::order::Release& order) const { return std::to_string(order.id) + " release"; }
    std::string operator()(const eis::order::Keysym& order) const {
        return std::to_string(order.id) + " keysym " + std::to_string(order.keysym) + press(order.pressed);
    }
    std::string operator()(const eis::order::Emulate& order) const {
        // The nested event goes through this same visitor, giving lines such as "3 motion 1.5 -2".
        return std::to_string(order.id) + " " + std::visit(*this, order.event);
    }
    std::string operator()(const eis::emulated::Motion& e) const { return "motion " + number(e.dx) + " " + number(e.dy); }
    std::string operator()(const eis::emulated::Button& e) const { return "button " + std::to_string(e.button) + press(e.pressed); }
    std::string operator()(const eis::emulated::Axis& e) const { return "axis " + number(e.dx) + " " + number(e.dy); }
    std::string operator()(const eis::emulated::AxisDiscrete& e) const {
        return "discrete " + std::to_string(e.x120) + " " + std::to_string(e.y120);
    }
    std::string operator()(const eis::emulated::Key& e) const { return "key " + std::to_string(e.keycode) + press(e.pressed); }
    std::string operator()(const eis::emulated::TouchUp& e) const { return "touch up " + std::to_string(e.slot); }
    // Any order or event kind not listed above prints as "other" instead of failing to compile.
    template <class Other>
    std::string operator()(const Other&) const {
        return "other";
    }
};

// The event loop's end of the order channel, on a thread of its own.
class OrderTap {
public:
    // Two channels: one carries the orders, the other only tells the loop to stop.
    OrderTap() {
        auto [orders, received] = channel<eis::Order>();
        auto [quit, quitting] = channel<Unit>();
        quit_.emplace(std::move(quit));
        eis.emplace(std::move(orders), std::make_shared<std::atomic<std::uint64_t>>(0));
        // The loop is created and runs entirely on this thread. The test thread touches only what
        // lock_ guards.
        thread_ = std::thread([this, received = std::move(received), quitting = std::move(quitting)]() mutable {
            auto loop = std::move(EventLoop::create()).value();
            auto heard = loop.insert_channel<eis::Order>(std::move(received), [this](ChannelEvent<eis::Order> event) -> Handled {
                if (auto* order = std::get_if<eis::Order>(&event)) {
                    std::lock_guard hold(lock_);
                    heard_.push_back(std::visit(Said{}, *order));
                    if (auto* open = std::get_if<eis::order::Open>(order)) {
                        // The order arrives by non-const pointer, so its callback and place can be
                        // moved out rather than copied.
                        if (open->capture) captures_[open->id] = std::move(open->capture);
                        // Held as a served client holds it, until its end.
                        if (open->place) places_[open->id] = std::move(open->place);
                    }
                    // Marker ids match no opened client, so their End erases nothing.
                    if (auto* end = std::get_if<eis::order::End>(order)) places_.erase(end->id);
                }
                return Unit{};
            });
            auto stopping = loop.insert_channel<Unit>(std::move(quitting), [&loop](ChannelEvent<Unit>) -> Handled {
                loop.stop();
                return Unit{};
            });
            // The loop runs only if both channels were inserted. Otherwise the thread ends at once
            // and every settled call times out.
            if (heard && stopping) (void)loop.run([] {});
        });
    }
    // The quit sender must go before join, or the loop never stops and join blocks forever.
    ~OrderTap() {
        quit_.reset();
        thread_.join();
    }

    // The orders queued since the last call: a marker sent after them comes back after them.
    std::vector<std::string> settled() {
        // Marker ids start at 1,000,001, far above the client ids these tests open. The first call
        // sends End 1000001 and waits for the line "end 1000001".
        const std::string marker = "end " + std::to_string(++markers_ + 1'000'000);
        eis->send(eis::order::End{markers_ + 1'000'000});
        // Only called while lock_ is held.
        const auto found = [&] { return std::find(heard_.begin(), heard_.end(), marker); };
        EXPECT_TRUE(eventually([&] {
            std::lock_guard hold(lock_);
            return found() != heard_.end();
        }));
        std::lock_guard hold(lock_);
        const auto at = found();
        std::vector<std::string> out(heard_.begin(), at);
        // Removes everything up to and including the marker. If the marker never came, every line
        // is returned and cleared.
        heard_.erase(heard_.begin(), at == heard_.end() ? at : at + 1);
        return out;
    }

    // At least `count` orders: for callers that are answered before their orders are queued.
    std::vector<std::string> collect(std::size_t count) {
        std::vector<std::string> out;
        // The result of eventually is ignored: after up to 20 s, whatever arrived is returned,
        // even if it is fewer than count.
        eventually([&] {
            for (auto& line : settled()) out.push_back(std::move(line));
            return out.size() >= count;
        }, std::chrono::seconds(20));
        return out;
    }

    // The activation callback of the client opened under `id`, once its Open arrived.
    eis::capture::OnCapture capture_of(std::uint64_t id) {
        std::lock_guard hold(lock_);
        const auto found = captures_.find(id);
        // An empty callback means no Open for that id has arrived yet.
        return found == captures_.end() ? eis::capture::OnCapture() : found->second;
    }

    // Built in the constructor once the order channel exists. Tests copy it into the portal's slot
    // so the portal sends through this tap.
    std::optional<eis::Eis> eis;

private:
    std::optional<Sender<Unit>> quit_;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> heard_;
    std::map<std::uint64_t, eis::capture::OnCapture> captures_;
    std::map<std::uint64_t, std::shared_ptr<const eis::Place>> places_;
    // Changed only by settled on the test thread.
    std::uint64_t markers_ = 0;
};

}  // namespace velmora::compositor::testing
