// The request channel as the event loop drains it.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/requests/request_handling.hpp"

namespace velmora::compositor {
namespace {

TEST(ClientRequestChannel, AFloodIsCarriedOutInOrderOverSeveralTurnsOfTheLoop) {
    auto loop = std::move(EventLoop::create()).value();
    auto [sender, receiver] = channel<ClientRequest>();
    std::vector<std::uint32_t> carried_out;
    auto source = client_requests::listen(loop, std::move(receiver), [&](ClientRequest request) {
        // Only Key requests are sent, so std::get never throws here, and the keycode recorded is
        // the request's place in the send order.
        carried_out.push_back(std::get<client_request::Key>(request).keycode);
    });
    ASSERT_TRUE(source.ok());

    // Two full turns plus five: with the cap on requests carried out per turn, the flood takes
    // three turns, and the last one carries out 5.
    const std::size_t sent = 2 * client_requests::most_per_turn + 5;
    for (std::uint32_t n = 0; n < sent; ++n) ASSERT_TRUE(sender.send(client_request::Key{n, true}));

    std::vector<std::size_t> per_turn;
    std::size_t seen = 0;
    ASSERT_TRUE(loop.run([&] {
                        // The callback runs once per turn; the growth since the last turn is what
                        // that turn carried out, and turns that carried out nothing add no entry.
                        if (carried_out.size() > seen) per_turn.push_back(carried_out.size() - seen);
                        seen = carried_out.size();
                        // Stopping only once everything sent was carried out lets the run end
                        // without a timeout.
                        if (seen == sent) loop.stop();
                    }).ok());

    EXPECT_EQ(per_turn, (std::vector<std::size_t>{client_requests::most_per_turn, client_requests::most_per_turn, 5}));
    std::vector<std::uint32_t> in_order(sent);
    std::iota(in_order.begin(), in_order.end(), 0u);
    EXPECT_EQ(carried_out, in_order);
}

}  // namespace
}  // namespace velmora::compositor
