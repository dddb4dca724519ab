// Joining the broker, the IO thread, the event descriptor and dispatch, and the broker's end.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "engine_fixture.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::stand_in {
namespace {

class EngineConnection : public EngineTest {};

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool has_engine_thread() {
    for (const auto& name : thread_names()) {
        if (name == "velmora-engine") return true;
    }
    return false;
}

TEST_F(EngineConnection, ConnectToNothingListeningGivesNull) {
    std::filesystem::path dir = broker->socket().parent_path();
    // A socket bound but never listening: what a crashed broker leaves behind.
    std::string stale = dir / "stale";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    std::ofstream(dir / "plain") << "not a socket";

    for (std::string path : {std::string(dir / "missing"), stale, std::string(dir / "plain"),
                             std::string(), std::string(200, 'x')}) {
        EngineClient client(library, path);
        EXPECT_EQ(client.handle(), nullptr) << path;
    }
    EXPECT_FALSE(has_engine_thread());
}

TEST_F(EngineConnection, JoinsWithANamedThreadThatEndsWithTheConnection) {
    {
        EngineClient client(library, broker->socket());
        ASSERT_NE(client.handle(), nullptr);
        EXPECT_TRUE(has_engine_thread());
        auto connected = broker->wait_for("connected");
        ASSERT_TRUE(connected);
        EXPECT_EQ(number_in(*connected, "pid"), std::uint64_t(::getpid()));
    }
    EXPECT_FALSE(has_engine_thread());
    EXPECT_TRUE(broker->wait_for("disconnected"));
}

TEST_F(EngineConnection, CallbacksRunOnlyInsideDispatchWhichDrainsTheDescriptor) {
    EngineClient client(library, broker->socket());
    ASSERT_NE(client.handle(), nullptr);
    EXPECT_FALSE(client.readable(0));
    std::uint32_t surface = VELMORA_ENTRY(library, velmora_surface_create)(client.handle(), "app-1");
    ASSERT_NE(surface, 0u);

    // The configure that answers the creation waits, signalled, until someone dispatches.
    ASSERT_TRUE(client.readable(5000));
    ASSERT_TRUE(broker->configure(surface, 300, 200));
    ASSERT_TRUE(client.round_trip());
    EXPECT_TRUE(client.recorder().calls.empty());
    EXPECT_TRUE(client.readable(0));

    client.dispatch();
    EXPECT_EQ(client.recorder().outside_dispatch, 0);
    ASSERT_EQ(client.recorder().named("configure").size(), 2u);
    EXPECT_EQ(client.recorder().calls[0].numbers, (std::vector<std::uint64_t>{surface, 640, 480}));
    EXPECT_EQ(client.recorder().calls[1].numbers, (std::vector<std::uint64_t>{surface, 300, 200}));
    EXPECT_FALSE(client.readable(0));

    // Nothing waits: dispatch runs no callback and leaves the descriptor quiet.
    client.dispatch();
    EXPECT_EQ(client.recorder().calls.size(), 2u);
    EXPECT_FALSE(client.readable(0));
}

TEST_F(EngineConnection, BrokerGoingAwayIsReportedOnceAndLaterCallsAreRefused) {
    EngineClient client(library, broker->socket());
    ASSERT_NE(client.handle(), nullptr);
    ASSERT_TRUE(broker->go_away());
    EXPECT_FALSE(std::filesystem::exists(broker->socket()));

    ASSERT_TRUE(client.pump_until_called("disconnected"));
    EXPECT_EQ(client.recorder().outside_dispatch, 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(VELMORA_ENTRY(library, velmora_surface_create)(client.handle(), "app-1"), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, velmora::testing::at_once);
    // The reading thread has ended: nothing more can come.
    ASSERT_TRUE(velmora::testing::eventually([] { return !has_engine_thread(); }));
    if (client.readable(0)) client.dispatch();
    EXPECT_EQ(client.recorder().named("disconnected").size(), 1u);
}

TEST_F(EngineConnection, ANewBrokerAtTheSameSocketTakesANewJoin) {
    std::string socket = broker->socket();
    {
        EngineClient first(library, socket);
        ASSERT_NE(first.handle(), nullptr);
        ASSERT_TRUE(broker->go_away());
        ASSERT_TRUE(first.pump_until_called("disconnected"));
    }
    auto again = EngineBroker::start(socket);
    ASSERT_TRUE(again) << again.error();
    EngineClient second(library, socket);
    EXPECT_NE(second.handle(), nullptr);
    EXPECT_TRUE(again->wait_for("connected"));
}

}  // namespace
}  // namespace velmora::stand_in
