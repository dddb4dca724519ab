#pragma once
// A small served object for the tests: org.velmora.Test at /org/velmora/Test.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/dbus/connection.hpp"

namespace velmora::dbus::testing {

inline constexpr const char* test_interface = "org.velmora.Test";
inline constexpr const char* test_path = "/org/velmora/Test";

struct TestState {
    std::atomic<int> echoes{0};
    std::mutex mutex;
    std::vector<Invocation> unanswered;  // kept until the test ends
    std::vector<std::thread> answerers;
    // Later's answers wait for this.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    ~TestState() {
        for (std::thread& answerer : answerers) answerer.join();
    }
};

// Echo(s) -> s; Later(u) -> u+1, answered from another thread once `released`; Never() never
// answers; Fail() answers org.velmora.Error.Refused; Drop() drops the call; Mirror(a{sv}) ->
// a{sv}; Bad() -> s answers a string that is not UTF-8.
inline Interface test_service(const std::shared_ptr<TestState>& state) {
    Interface interface{test_interface, {}, {}, {}, {}};
    interface.methods.push_back({"Echo", {{"text", "s"}}, {{"", "s"}}, [state](Invocation call) {
                                     ++state->echoes;
                                     auto [text] = *call.read<std::string>();
                                     call.reply(pack(text));
                                 }});
    interface.methods.push_back({"Later", {{"n", "u"}}, {{"", "u"}}, [state](Invocation call) {
                                     std::lock_guard lock(state->mutex);
                                     state->answerers.emplace_back([call = std::move(call),
                                                                    released = state->released]() mutable {
                                         released.wait_for(std::chrono::seconds(10));
                                         auto [n] = *call.read<uint32_t>();
                                         call.reply(pack(n + 1));
                                     });
                                 }});
    interface.methods.push_back({"Never", {}, {}, [state](Invocation call) {
                                     std::lock_guard lock(state->mutex);
                                     state->unanswered.push_back(std::move(call));
                                 }});
    interface.methods.push_back({"Fail", {}, {}, [](Invocation call) {
                                     call.reply_error({"org.velmora.Error.Refused", "no"});
                                 }});
    interface.methods.push_back({"Quote", {{"text", "s"}}, {}, [](Invocation call) {
                                     auto [text] = *call.read<std::string>();
                                     call.reply_error({"org.velmora.Error.Refused", "no such thing: " + text});
                                 }});
    interface.methods.push_back({"Drop", {}, {}, [](Invocation) {}});
    interface.methods.push_back({"Mirror", {{"map", "a{sv}"}}, {{"", "a{sv}"}}, [](Invocation call) {
                                     call.reply(call.message().body);
                                 }});
    interface.methods.push_back({"Bad", {}, {{"", "s"}}, [](Invocation call) {
                                     call.reply(pack(std::string("\xff\xfe")));
                                 }});
    return interface;
}

inline MethodCall test_call(const Connection& server, const std::string& member, Body body = {}) {
    return {server.unique_name(), test_path, test_interface, member, std::move(body)};
}

}  // namespace velmora::dbus::testing
