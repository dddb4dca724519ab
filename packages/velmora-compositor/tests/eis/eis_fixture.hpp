#pragma once
// The EIS server on a loop of the test's own, with EIS clients of our protocol layer on the
// other ends of socket pairs, served by the same loop. The requests the server runs are
// written down instead of run.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/eis/serve.hpp"
#include "velmora/eis/client.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::eis::testing {

namespace wire = velmora::eis;

// One EIS client in the test's loop: what it was sent, and how it ended.
struct Peer {
    Peer(OwnedFd socket, wire::ContextType type, std::uint64_t id) : client(std::move(socket), type, "test"), id(id) {}

    wire::Client client;
    std::uint64_t id;
    std::vector<wire::Message> events;
    bool connected = false;
    std::optional<wire::Error> error;
    std::optional<Registration> source;

    void flush() { EXPECT_TRUE(client.flush().ok()); }

    // Each event since `from` as a line, e.g. `ei_device.name("pointer")`.
    std::vector<std::string> lines(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < events.size(); ++i) out.push_back(wire::describe(events[i], false));
        return out;
    }
    // The lines since `from` whose text begins with `prefix`.
    std::vector<std::string> lines_of(const std::string& prefix, std::size_t from = 0) const {
        std::vector<std::string> out;
        for (const std::string& line : lines(from))
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    std::uint64_t seat() const {
        for (const wire::Message& event : events)
            if (event.is(wire::Interface::Connection, wire::event::connection::seat)) return event.u64(0);
        return 0;
    }
    // The devices alive now, by name, in the order they came.
    std::vector<std::pair<std::string, std::uint64_t>> devices() const {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const wire::Message& event : events) {
            if (event.is(wire::Interface::Device, wire::event::device::name)) out.emplace_back(event.str(0), event.object);
            if (event.is(wire::Interface::Device, wire::event::device::destroyed))
                std::erase_if(out, [&](const auto& device) { return device.second == event.object; });
        }
        return out;
    }
    std::vector<std::string> device_names() const {
        std::vector<std::string> out;
        for (const auto& device : devices()) out.push_back(device.first);
        return out;
    }
    std::uint64_t device(const std::string& name) const {
        for (const auto& device : devices())
            if (device.first == name) return device.second;
        ADD_FAILURE() << "no device " << name;
        return 0;
    }
    bool done(std::uint64_t callback) const {
        for (const wire::Message& event : events)
            if (event.is(wire::Interface::Callback, wire::event::callback::done) && event.object == callback) return true;
        return false;
    }
};

class EisFixture : public velmora::compositor::testing::HubFixture {
protected:
    // The seat's keymap, as a common one: evdev codes 0 to 247.
    static constexpr std::uint32_t highest_key = 247;

    EisFixture() {
        auto serving = serve(loop_, Surroundings{.desk = [this] { return desk_; },
                                                 .run = [this](ClientRequest request) { ran(std::move(request)); },
                                                 .hub = hub_,
                                                 .has_key = [](std::uint32_t code) { return code <= highest_key; }});
        EXPECT_TRUE(serving.ok());
        serving_.emplace(std::move(serving).value());
    }

    void send(Order order) { EXPECT_TRUE(serving_->eis.send(std::move(order))); }

    // A client opened by an `Open` order, its handshake done.
    std::unique_ptr<Peer> open(DeviceSet devices, wire::ContextType type = wire::ContextType::Sender,
                               capture::OnCapture on_capture = {}) {
        auto peer = connect(devices, type, std::move(on_capture));
        until([&] { return peer->seat() != 0; }, "the seat was offered");
        return peer;
    }
    // As `open`, without waiting for anything.
    std::unique_ptr<Peer> connect(DeviceSet devices, wire::ContextType type, capture::OnCapture on_capture = {}) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        const std::uint64_t id = serving_->eis.next_id();
        auto peer = std::make_unique<Peer>(OwnedFd(ends[1]), type, id);
        Peer* raw = peer.get();
        peer->source.emplace(std::move(loop_.insert_fd(raw->client.fd(), [raw](Readiness) -> Handled {
                                                  auto dispatched = raw->client.dispatch();
                                                  for (auto& in : dispatched.incoming) {
                                                      if (in.kind == wire::Client::Incoming::Kind::Connected) raw->connected = true;
                                                      else raw->events.push_back(std::move(in.event));
                                                  }
                                                  (void)raw->client.flush();
                                                  if (dispatched.error) {
                                                      raw->error = dispatched.error;
                                                      raw->source.reset();
                                                  }
                                                  return Unit{};
                                              }))
                                 .value());
        send(order::Open{.socket = OwnedFd(ends[0]), .devices = devices, .id = id, .capture = std::move(on_capture)});
        return peer;
    }

    // Runs the loop until `done` holds; fails after 30 seconds.
    void until(const std::function<bool()>& done, const std::string& what) {
        if (done()) return;
        bool late = false;
        auto deadline = loop_.insert_timer(std::chrono::steady_clock::now() + velmora::testing::patience, [&](Instant) {
            late = true;
            loop_.stop();
            return TimeoutAction::drop();
        });
        EXPECT_TRUE(loop_.run([&] {
                             if (done()) loop_.stop();
                         }).ok());
        EXPECT_FALSE(late) << "never: " << what;
    }

    // Every request the client sent so far has been handled by the server.
    void settle(Peer& peer) {
        const std::uint64_t callback = peer.client.sync();
        peer.flush();
        until([&] { return peer.done(callback) || peer.error.has_value(); }, "the server answered a sync");
    }
    // Once every order sent so far has been carried out (they are, in the order sent), the
    // requests that ran since the last look.
    std::vector<ClientRequest> carried_out() {
        marked_ = false;
        send(order::Emulate{marker_session, emulated::Key{marker_key, true}});
        until([&] { return marked_; }, "the orders were carried out");
        return taken_ran();
    }

    bool served(std::uint64_t id) { return serving_->served->take()->contains(id); }

    void ran(ClientRequest request) {
        if (request == ClientRequest(client_request::Key{.keycode = marker_key, .pressed = true})) {
            marked_ = true;
            return;
        }
        // The seat's input path may look into the served table while requests run.
        table_was_free_.push_back(serving_->served->try_take().has_value());
        ran_.push_back(std::move(request));
    }
    std::vector<ClientRequest> taken_ran() { return std::exchange(ran_, {}); }

    desk::Desk desk_{.displays = {desk::Display{.x = 0, .y = 0, .width = 1280, .height = 800}},
                     .windows = {desk::DeskWindow{.app_id = "term", .left = 0, .top = 0, .right = 1280, .bottom = 800}}};
    std::optional<Serving> serving_;
    std::vector<ClientRequest> ran_;
    std::vector<bool> table_was_free_;

private:
    static constexpr std::uint64_t marker_session = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint32_t marker_key = 0xffff;
    bool marked_ = false;
};

// The requests emulated input runs.
inline ClientRequest key(std::uint32_t code, bool pressed) {
    return client_request::Key{.keycode = code, .pressed = pressed};
}
inline ClientRequest button(std::uint32_t code, bool pressed) {
    return client_request::PointerButton{.button = code, .pressed = pressed};
}
inline ClientRequest motion(std::string app_id, double x, double y) {
    return client_request::PointerMotion{.app_id = std::move(app_id), .x = x, .y = y, .moved = true};
}
inline const ClientRequest leave = client_request::PointerLeave{};

inline constexpr DeviceSet all_but_touch{.pointer = true, .absolute_pointer = true, .keyboard = true};

inline std::uint64_t mask_of(std::initializer_list<wire::Interface> interfaces) {
    std::uint64_t mask = 0;
    for (wire::Interface interface : interfaces) mask |= wire::capability_bit(interface);
    return mask;
}

}  // namespace velmora::compositor::eis::testing
