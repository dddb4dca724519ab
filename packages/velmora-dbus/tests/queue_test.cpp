// Signals taken as a queue from another thread, and the per-connection bound on calls.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "private_bus.hpp"
#include "test_service.hpp"
#include "velmora/dbus/connection.hpp"

namespace velmora::dbus {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;

const std::string rule = "type='signal',interface='org.velmora.Queued'";

Signal numbered(uint32_t n) { return {"/q", "org.velmora.Queued", "Item", pack(n)}; }

uint32_t number_of(const Result<std::optional<Message>, Error>& taken) {
    if (!taken.ok() || !taken->has_value()) return 0;
    return std::get<0>(*(*taken)->read<uint32_t>());
}

TEST(SignalQueue, KeepsSignalsInOrderUntilTakenThenEndsWithTheConnection) {
    PrivateBus bus;
    Connection emitter = bus.connect();
    Connection listener = bus.connect();
    auto queue = listener.queue(rule);
    ASSERT_TRUE(queue.ok()) << queue.error().text();

    // Sent before anyone waits: the queue holds them.
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(emitter.emit(numbered(n)).ok());
    ASSERT_TRUE(emitter.emit({"/q", "org.velmora.Other", "Item", pack(uint32_t{9})}).ok());
    for (uint32_t n = 1; n <= 3; ++n) {
        auto taken = queue->next();
        EXPECT_EQ(number_of(taken), n);
        if (taken.ok() && *taken) {
            EXPECT_EQ((*taken)->sender, emitter.unique_name());
        }
    }

    // A taker that waits is woken by the next one, and by the end of the bus.
    auto waiting = std::async(std::launch::async, [&] { return queue->next(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(emitter.emit(numbered(4)).ok());
    EXPECT_EQ(number_of(waiting.get()), 4u);

    auto ending = std::async(std::launch::async, [&] { return queue->next(); });
    bus.stop();
    ASSERT_EQ(ending.wait_for(20s), std::future_status::ready);
    auto ended = ending.get();
    ASSERT_TRUE(ended.ok()) << ended.error().text();
    EXPECT_FALSE(ended->has_value());
}

TEST(SignalQueue, AnOverflowIsAnErrorAfterWhatWasKept) {
    PrivateBus bus;
    Connection emitter = bus.connect();
    Connection listener = bus.connect();
    auto queue = listener.queue(rule, 2);
    auto sentinel = listener.queue("type='signal',interface='org.velmora.Sentinel'");
    ASSERT_TRUE(queue.ok() && sentinel.ok());
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(emitter.emit(numbered(n)).ok());
    // What one peer sends comes in order: once the sentinel is here, so are the three.
    ASSERT_TRUE(emitter.emit({"/", "org.velmora.Sentinel", "Done", {}}).ok());
    ASSERT_TRUE(sentinel->next().ok());
    EXPECT_EQ(number_of(queue->next()), 1u);
    EXPECT_EQ(number_of(queue->next()), 2u);
    auto lost = queue->next();
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().message, "more than 2 signals waited unread, and the later ones were lost");
    // It stays lost: a later signal does not pretend nothing happened.
    ASSERT_TRUE(emitter.emit(numbered(4)).ok());
    EXPECT_FALSE(queue->next().ok());
}

TEST(SignalQueue, AQueueOnAClosedBusFails) {
    PrivateBus bus;
    Connection listener = bus.connect();
    bus.stop();
    ASSERT_TRUE(testing::eventually([&] { return !listener.is_open(); }, 20s));
    EXPECT_FALSE(listener.queue(rule).ok());
}

TEST(ConnectionBound, StandardCallsTimeOutAtTheConnectionsBound) {
    PrivateBus bus;
    Connection server = bus.connect();
    auto state = std::make_shared<testing::TestState>();
    ASSERT_TRUE(server.add_interface(testing::test_path, testing::test_service(state)).ok());
    auto opened = Connection::open_address(bus.address(), "bounded", Timeout::after(300ms));
    ASSERT_TRUE(opened.ok()) << opened.error().text();

    const auto started = std::chrono::steady_clock::now();
    auto reply = opened->call(testing::test_call(server, "Never"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().name, error_name::no_reply);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
    // A bound given to one call still holds for that call.
    ASSERT_TRUE(opened->call(testing::test_call(server, "Echo", pack("x")), Timeout::after(30s)).ok());
}

}  // namespace
}  // namespace velmora::dbus
