// What a served object refuses while the call is still being decoded, and what it keeps of a
// call that waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "private_bus.hpp"
#include "test_service.hpp"
#include "velmora/dbus/limits.hpp"

namespace velmora::dbus {
namespace {

using testing::PrivateBus;
using testing::test_call;

VariantMap flat(std::size_t entries) {
    VariantMap out;
    for (std::size_t i = 0; i < entries; ++i) out.emplace("k" + std::to_string(i), Variant(true));
    return out;
}

// `arrays` entries, each a variant holding `each` strings.
VariantMap wide(std::size_t arrays, std::size_t each) {
    VariantMap out;
    for (std::size_t i = 0; i < arrays; ++i)
        out.emplace("k" + std::to_string(i), Variant::of(std::vector<std::string>(each, "x")));
    return out;
}

// One entry whose value is `depth` variants inside one another around a boolean.
VariantMap deep(std::size_t depth) {
    Variant value(true);
    for (std::size_t i = 0; i < depth; ++i) value = Variant::boxed(std::move(value));
    return {{"k", std::move(value)}};
}

struct LimitCase {
    const char* name;
    VariantMap map;
    bool refused;
};

// A refused case comes back as `refusal` saying so; any other as the map it sent.
void expect_as_the_case(const Result<Message, Error>& reply, const LimitCase& c, const std::string& refusal) {
    if (c.refused) {
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().name, refusal);
        EXPECT_NE(reply.error().message.find("refused"), std::string::npos) << reply.error().message;
    } else {
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        EXPECT_EQ(std::get<0>(*reply->read<VariantMap>()), c.map);
    }
}

// One below or at each limit and one past it, as an a{sv} argument or answer.
std::vector<LimitCase> limit_cases() {
    // The dictionary itself is an array and each entry a container: a variant in an entry of
    // the argument is three deep.
    const std::size_t outer = 3;
    std::vector<LimitCase> cases;
    cases.push_back({"entries at the limit", flat(decoded_entries_limit), false});
    cases.push_back({"entries past the limit", flat(decoded_entries_limit + 1), true});
    cases.push_back({"values at the limit", wide(32, (decoded_values_limit - 1) / 32 - 4), false});
    cases.push_back({"values past the limit in arrays within it", wide(32, decoded_values_limit / 32), true});
    cases.push_back({"nesting at the limit", deep(decoded_depth_limit - outer), false});
    cases.push_back({"nesting past the limit", deep(decoded_depth_limit - outer + 1), true});
    return cases;
}

TEST(DecodingLimits, ACallPastACountOrDepthIsRefusedAsInvalidArguments) {
    PrivateBus bus;
    auto state = std::make_shared<testing::TestState>();
    Connection server = bus.connect();
    ASSERT_TRUE(server.add_interface(testing::test_path, testing::test_service(state)).ok());
    Connection client = bus.connect();

    for (const auto& c : limit_cases()) {
        SCOPED_TRACE(c.name);
        expect_as_the_case(client.call(test_call(server, "Mirror", pack(c.map))), c, error_name::invalid_args);
    }
    // Refusing left the connection serving.
    auto echo = client.call(test_call(server, "Echo", pack("still here")));
    ASSERT_TRUE(echo.ok()) << echo.error().text();
}

// A peer answering our calls (a tray item, say) is held to the same counts: its answer is
// refused to whoever made the call, waiting or not, and the connection goes on.
TEST(DecodingLimits, AReplyPastACountOrDepthIsRefusedToTheCaller) {
    PrivateBus bus;
    const std::vector<LimitCase> cases = limit_cases();
    Connection peer = bus.connect();
    Interface interface{"org.velmora.Answers", {}, {}, {}, {}};
    interface.methods.push_back({"Give", {{"case", "u"}}, {{"", "a{sv}"}}, [&cases](Invocation call) {
                                     auto [index] = *call.read<std::uint32_t>();
                                     call.reply(pack(cases.at(index).map));
                                 }});
    ASSERT_TRUE(peer.add_interface("/org/velmora/Answers", std::move(interface)).ok());
    Connection us = bus.connect();
    const auto give = [&](std::uint32_t index) {
        return MethodCall{peer.unique_name(), "/org/velmora/Answers", "org.velmora.Answers", "Give", pack(index)};
    };

    for (std::uint32_t index = 0; index < cases.size(); ++index) {
        const LimitCase& c = cases[index];
        SCOPED_TRACE(c.name);
        std::promise<Result<Message, Error>> landed;
        us.call_async(give(index), [&](Result<Message, Error> reply) { landed.set_value(std::move(reply)); });
        auto later = landed.get_future();
        ASSERT_EQ(later.wait_for(velmora::testing::patience), std::future_status::ready);
        const std::pair<const char*, Result<Message, Error>> replies[] = {{"waited for", us.call(give(index))},
                                                                          {"answered later", later.get()}};
        for (const auto& [how, reply] : replies) {
            SCOPED_TRACE(how);
            expect_as_the_case(reply, c, error_name::limits_exceeded);
        }
    }
    auto again = us.call(give(0));
    ASSERT_TRUE(again.ok()) << again.error().text();
}

TEST(WaitingCalls, AnswerFromTheSenderAndSerialAloneAndKnowTheCallersProcess) {
    PrivateBus bus;
    Connection server = bus.connect();
    Interface interface{"org.velmora.Waiting", {}, {}, {}, {}};
    // Takes its arguments, then answers once the next call comes, with the caller's process.
    auto waiting = std::make_shared<std::optional<Invocation>>();
    interface.methods.push_back({"Hold", {{"text", "s"}}, {{"", "u"}}, [waiting](Invocation call) {
                                     auto [text] = *call.take<std::string>();
                                     EXPECT_EQ(text, "payload");
                                     EXPECT_TRUE(call.message().body.empty());
                                     *waiting = std::move(call);
                                 }});
    interface.methods.push_back({"Release", {}, {}, [waiting](Invocation call) {
                                     Invocation::with_sender_pid(std::move(**waiting), [](Invocation held, auto pid) {
                                         held.reply(pack(pid.value_or(0)));
                                     });
                                     waiting->reset();
                                     call.reply({});
                                 }});
    ASSERT_TRUE(server.add_interface("/org/velmora/Waiting", std::move(interface)).ok());
    Connection client = bus.connect();
    std::promise<Result<Message, Error>> held;
    client.call_async({server.unique_name(), "/org/velmora/Waiting", "org.velmora.Waiting", "Hold",
                       pack(std::string("payload"))},
                      [&](Result<Message, Error> reply) { held.set_value(std::move(reply)); });
    auto future = held.get_future();
    ASSERT_TRUE(velmora::testing::eventually([&] { return waiting->has_value(); }));
    ASSERT_TRUE(client.call({server.unique_name(), "/org/velmora/Waiting", "org.velmora.Waiting", "Release", {}}).ok());
    ASSERT_EQ(future.wait_for(velmora::testing::patience), std::future_status::ready);
    auto reply = future.get();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(std::get<0>(*reply->read<std::uint32_t>()), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace velmora::dbus
