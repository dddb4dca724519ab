// The request channel as the event loop drains it.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/lock/lock_requests.hpp"
#include "velmora/compositor/requests/request_handling.hpp"

namespace velmora::compositor {
namespace {

TEST(ClientRequestChannel, AFloodIsCarriedOutInOrderOverSeveralTurnsOfTheLoop) {
    auto loop = std::move(EventLoop::create()).value();
    auto [sender, receiver] = channel<ClientRequest>();
    std::vector<std::uint32_t> carried_out;
    auto source = client_requests::listen(loop, std::move(receiver), [&](ClientRequest request) {
        carried_out.push_back(std::get<client_request::Key>(request).keycode);
    });
    ASSERT_TRUE(source.ok());

    const std::size_t sent = 2 * client_requests::most_per_turn + 5;
    for (std::uint32_t n = 0; n < sent; ++n) ASSERT_TRUE(sender.send(client_request::Key{n, true}));

    std::vector<std::size_t> per_turn;
    std::size_t seen = 0;
    ASSERT_TRUE(loop.run([&] {
                        if (carried_out.size() > seen) per_turn.push_back(carried_out.size() - seen);
                        seen = carried_out.size();
                        if (seen == sent) loop.stop();
                    }).ok());

    EXPECT_EQ(per_turn, (std::vector<std::size_t>{client_requests::most_per_turn, client_requests::most_per_turn, 5}));
    std::vector<std::uint32_t> in_order(sent);
    std::iota(in_order.begin(), in_order.end(), 0u);
    EXPECT_EQ(carried_out, in_order);
}

TEST(PassphraseOffer, OnlyALockedDeskPastItsWaitStartsACheck) {
    using namespace std::chrono_literals;
    const Instant now = std::chrono::steady_clock::now();
    struct Case {
        DeskLock before;
        std::optional<Instant> retry_not_before;
        PassphraseOutcome outcome;
        DeskLock after;
        std::chrono::nanoseconds wait_left;
    };
    const Case cases[] = {
        {DeskLock::Locked, std::nullopt, PassphraseOutcome::Checking, DeskLock::Checking, 0ns},
        {DeskLock::Locked, now - 1s, PassphraseOutcome::Checking, DeskLock::Checking, 0ns},
        {DeskLock::Locked, now, PassphraseOutcome::Checking, DeskLock::Checking, 0ns},
        {DeskLock::Locked, now + 3s, PassphraseOutcome::TooSoon, DeskLock::Locked, 3s},
        {DeskLock::Checking, std::nullopt, PassphraseOutcome::Busy, DeskLock::Checking, 0ns},
        {DeskLock::Open, now + 3s, PassphraseOutcome::NotLocked, DeskLock::Open, 3s},
    };
    for (const Case& c : cases) {
        DeskLock desk = c.before;
        const Offer offer = offer_a_passphrase(desk, c.retry_not_before, now);
        EXPECT_EQ(offer.outcome, c.outcome) << static_cast<int>(c.before);
        EXPECT_EQ(desk, c.after) << static_cast<int>(c.before);
        EXPECT_EQ(offer.wait_left, c.wait_left) << static_cast<int>(c.before);
    }
}

}  // namespace
}  // namespace velmora::compositor
