#pragma once
// A hub of its own for a test: what it sends the pages (the outbound channel) and what it asks of
// the event loop (the request channel, read through a loop of the test's own).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"

namespace velmora::compositor::testing {

class HubFixture : public ::testing::Test {
protected:
    HubFixture() : loop_(std::move(EventLoop::create()).value()) {
        auto [sender, receiver] = channel<ClientRequest>();
        auto [hub, outbound] = ChromeHub::create(std::move(sender), 2, "wayland-1", 0, Portals("wayland-1", {}, {}));
        hub_ = std::move(hub);
        outbound_.emplace(std::move(outbound));
        requests_.emplace(std::move(
            loop_.insert_channel<ClientRequest>(std::move(receiver), [this](ChannelEvent<ClientRequest> event) -> Handled {
                if (auto* request = std::get_if<ClientRequest>(&event)) asked_.push_back(std::move(*request));
                return Unit{};
            }).value()));
    }

    // What the event loop was asked since the last look.
    std::vector<ClientRequest> asked() {
        auto stop = loop_.insert_timer(std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                       [this](Instant) {
                                           loop_.stop();
                                           return TimeoutAction::drop();
                                       });
        EXPECT_TRUE(loop_.run([] {}).ok());
        return std::exchange(asked_, {});
    }
    // The messages for every agreed page since the last look.
    Messages told() {
        Messages out;
        while (auto item = outbound_->receive_for(std::chrono::milliseconds(0)).message) {
            if (auto* message = std::get_if<Outbound::Message>(&*item)) out.push_back(std::move(message->message));
        }
        return out;
    }

    EventLoop loop_;
    std::shared_ptr<ChromeHub> hub_;
    std::optional<OutboundReceiver> outbound_;
    std::optional<Registration> requests_;
    std::vector<ClientRequest> asked_;
};

}  // namespace velmora::compositor::testing
