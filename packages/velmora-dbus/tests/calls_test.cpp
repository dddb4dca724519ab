#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "private_bus.hpp"
#include "test_service.hpp"
#include "velmora/dbus/limits.hpp"
#include "velmora/dbus/connection.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::dbus {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::test_call;
using testing::test_interface;
using testing::test_path;
using testing::TestState;

class BusCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty());
        auto added = server.add_interface(test_path, testing::test_service(state));
        ASSERT_TRUE(added.ok() && *added);
    }

    PrivateBus bus;
    std::shared_ptr<TestState> state = std::make_shared<TestState>();
    Connection server = bus.connect();
    Connection client = bus.connect();
};

TEST_F(BusCalls, BlockingAndAsynchronousCallsGetTheirReplies) {
    auto reply = client.call(test_call(server, "Echo", pack("hello")));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply->sender, server.unique_name());
    EXPECT_EQ(std::get<0>(*reply->read<std::string>()), "hello");

    std::promise<std::pair<std::string, std::thread::id>> got;
    client.call_async(test_call(server, "Echo", pack("again")), [&](Result<Message, Error> reply) {
        got.set_value({reply.ok() ? std::get<0>(*reply->read<std::string>()) : reply.error().text(),
                       std::this_thread::get_id()});
    });
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    const auto [text, thread] = future.get();
    EXPECT_EQ(text, "again");
    // Callbacks run on the connection's own thread.
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(BusCalls, ANoReplyCallIsSentWithoutWaitingAndAnsweredWithNothing) {
    // Never would hold a waiting caller up; this one returns at once.
    ASSERT_TRUE(client.call_no_reply(test_call(server, "Never")).ok());
    ASSERT_TRUE(client.call_no_reply(test_call(server, "Echo", pack("quiet"))).ok());
    ASSERT_TRUE(testing::eventually([&] { return state->echoes.load() == 1; }));
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->unanswered.size(), 1u);
    }
    // Nothing unread is left on the client's side: a normal call still gets its own reply.
    auto reply = client.call(test_call(server, "Echo", pack("loud")));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(std::get<0>(*reply->read<std::string>()), "loud");
    EXPECT_FALSE(client.call_no_reply(MethodCall{server.unique_name(), "not a path", "", "Echo", {}}).ok());
}

TEST_F(BusCalls, AMethodAnswersLaterFromAnotherThreadWhileTheConnectionServesOthers) {
    auto later = std::async(std::launch::async, [&] {
        return client.call(test_call(server, "Later", pack(uint32_t{41})));
    });
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(state->mutex);
        return state->answerers.size() == 1;
    }));
    // The handler has returned without answering; the connection goes on serving.
    auto echo = client.call(test_call(server, "Echo", pack("meanwhile")));
    ASSERT_TRUE(echo.ok()) << echo.error().text();
    EXPECT_EQ(later.wait_for(0s), std::future_status::timeout);

    state->release.set_value();
    auto reply = later.get();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(std::get<0>(*reply->read<uint32_t>()), 42u);
}

TEST_F(BusCalls, ErrorsComeBackAsValues) {
    struct Case {
        MethodCall call;
        const char* name;
    };
    const Case cases[] = {
        {test_call(server, "Fail"), "org.velmora.Error.Refused"},
        {test_call(server, "Drop"), error_name::failed},
        {test_call(server, "Nothing"), error_name::unknown_method},
        {{server.unique_name(), test_path, "org.velmora.Absent", "Echo", pack("x")},
         error_name::unknown_interface},
        {{server.unique_name(), "/org/velmora/Elsewhere", test_interface, "Echo", pack("x")},
         error_name::unknown_object},
        {test_call(server, "Echo", pack(uint32_t{1})), error_name::invalid_args},
        {test_call(server, "Echo", pack("a", "b")), error_name::invalid_args},
        {{"org.velmora.Nobody", test_path, test_interface, "Echo", pack("x")},
         error_name::service_unknown},
        // A reply the wire cannot carry becomes an error instead of leaving the caller waiting.
        {test_call(server, "Bad"), error_name::failed},
    };
    for (const Case& c : cases) {
        auto reply = client.call(c.call, Timeout::after(30s));
        ASSERT_FALSE(reply.ok()) << c.call.member;
        EXPECT_EQ(reply.error().name, c.name) << c.call.member << ": " << reply.error().text();
    }
    EXPECT_EQ(client.call(test_call(server, "Fail")).error(), (Error{"org.velmora.Error.Refused", "no"}));
    // Calls that do not match the method's signature never reach it.
    EXPECT_EQ(state->echoes, 0);

    // What cannot be put on the wire is refused before it is sent.
    auto bad_text = client.call(test_call(server, "Echo", pack(std::string("\xc3("))));
    EXPECT_EQ(bad_text.error().name, error_name::invalid_args);
    auto nul = client.call(test_call(server, "Echo", pack(std::string("a\0b", 3))));
    EXPECT_EQ(nul.error().name, error_name::invalid_args);
    auto bad_path = client.call({server.unique_name(), "no/path", test_interface, "Echo", pack("x")});
    EXPECT_EQ(bad_path.error().name, error_name::invalid_args);
    EXPECT_EQ(state->echoes, 0);
}

// An error that quotes what the caller sent gives back a prefix of it, never the whole.
TEST_F(BusCalls, AnErrorQuotesAtMostAPrefixOfTheCallersText) {
    const std::string sent(1 << 20, 'x');
    auto reply = client.call(test_call(server, "Quote", pack(sent)));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().name, "org.velmora.Error.Refused");
    EXPECT_LE(reply.error().message.size(), error_message_limit);
    EXPECT_TRUE(reply.error().message.starts_with("no such thing: xxxx")) << reply.error().message.substr(0, 40);
    EXPECT_EQ(client.call(test_call(server, "Quote", pack("y"))).error().message, "no such thing: y");
}

TEST_F(BusCalls, AnUnansweredCallFailsAtItsBound) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = client.call(test_call(server, "Never"), Timeout::after(1s));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().name, error_name::no_reply);
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 1s + velmora::testing::at_once);  // far from the default bound of 25 s
}

TEST_F(BusCalls, WithoutABoundACallWaitsForItsLateAnswer) {
    // Answered once the call waits in its handler.
    std::thread releaser([&] {
        testing::eventually([&] {
            std::lock_guard lock(state->mutex);
            return state->answerers.size() == 1;
        });
        state->release.set_value();
    });
    auto reply = client.call(test_call(server, "Later", pack(uint32_t{1})), Timeout::never());
    releaser.join();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(std::get<0>(*reply->read<uint32_t>()), 2u);
}

TEST_F(BusCalls, HandlersUseTheirOwnConnection) {
    // On its own thread the connection calls, emits and removes at once instead of queueing,
    // which would wait forever on itself.
    Connection* self = &server;
    Interface closing{"org.velmora.Closing", {}, {}, {}, {}};
    closing.methods.push_back({"Close", {}, {{"", "b"}}, [self](Invocation call) {
        auto owner = self->call({"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameHasOwner", pack(self->unique_name())});
        const bool owned = owner.ok() && std::get<0>(*owner->read<bool>());
        auto emitted = self->emit({"/org/velmora/Session", "org.velmora.Closing", "Closed", {}});
        auto removed = self->remove_interface("/org/velmora/Session", "org.velmora.Closing");
        call.reply(pack(owned && emitted.ok() && removed.ok() && *removed));
    }});
    ASSERT_TRUE(server.add_interface("/org/velmora/Session", closing).ok());

    std::atomic<int> closed{0};
    auto watching = client.subscribe("type='signal',interface='org.velmora.Closing',member='Closed'",
                                     [&](const Message&) { ++closed; });
    ASSERT_TRUE(watching.ok());

    auto reply = client.call({server.unique_name(), "/org/velmora/Session", "org.velmora.Closing", "Close", {}},
                             Timeout::after(30s));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_TRUE(std::get<0>(*reply->read<bool>()));
    EXPECT_TRUE(testing::eventually([&] { return closed == 1; }));
    auto again = client.call({server.unique_name(), "/org/velmora/Session", "org.velmora.Closing", "Close", {}});
    EXPECT_EQ(again.error().name, error_name::unknown_object);
}

TEST_F(BusCalls, DroppingTheConnectionEndsTheCallsWaitingOnIt) {
    std::optional<Connection> caller = bus.connect();
    auto waiting = std::async(std::launch::async, [&] { return caller->call(test_call(server, "Never")); });
    std::promise<Error> async_error;
    caller->call_async(test_call(server, "Never"), [&](Result<Message, Error> reply) {
        async_error.set_value(reply.ok() ? Error{} : reply.error());
    });
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(state->mutex);
        return state->unanswered.size() == 2;
    }));

    const auto started = std::chrono::steady_clock::now();
    caller.reset();
    // Well within the calls' own bound, which a connection that forgot them would wait out.
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error().name, error_name::disconnected);
    auto async_future = async_error.get_future();
    ASSERT_EQ(async_future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(async_future.get().name, error_name::disconnected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(BusCalls, AServerThatGoesAwayAnswersItsWaitingCallers) {
    std::optional<Connection> leaving = bus.connect();
    ASSERT_TRUE(leaving->add_interface(test_path, testing::test_service(state)).ok());
    auto waiting = std::async(std::launch::async, [&] {
        return client.call(test_call(*leaving, "Never"), Timeout::after(20s));
    });
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(state->mutex);
        return state->unanswered.size() == 1;
    }));
    leaving.reset();
    // Before the call's own 20 s bound, which would end it the same way.
    ASSERT_EQ(waiting.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error().name, error_name::no_reply);
}

}  // namespace
}  // namespace velmora::dbus
