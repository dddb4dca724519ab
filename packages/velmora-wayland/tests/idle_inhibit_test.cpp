#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "seat_clients.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/idle_inhibit.hpp"

namespace velmora::wayland {
namespace {

using testing::TestClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the hooks heard: true for a made inhibitor, false for a destroyed one, with its surface.
using Heard = std::vector<std::pair<wl_resource*, bool>>;

class IdleInhibit : public testing::SeatTest {
protected:
    void prepare() override {
        global.emplace(idle_inhibit_global(
            server.display(),
            IdleInhibitHooks{.made = [heard = heard_log](wl_resource* surface) { heard->emplace_back(surface, true); },
                             .destroyed = [heard = heard_log](wl_resource* surface) { heard->emplace_back(surface, false); }}));
    }

    zwp_idle_inhibit_manager_v1* manager(TestClient& client) {
        return client.bind<zwp_idle_inhibit_manager_v1>(zwp_idle_inhibit_manager_v1_interface, 1);
    }
    Heard heard_now() {
        return tasks.run([&] { return *heard_log; });
    }

    std::optional<Global> global;
    // Shared with the hooks, which the display may call after this fixture's members went.
    std::shared_ptr<Heard> heard_log = std::make_shared<Heard>();
};

TEST_F(IdleInhibit, MadeAndDestroyedInhibitorsReachTheHooksWithTheirSurfaces) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    wl_resource* object = client.server_object(surface);
    auto* inhibits = manager(client);
    auto* first = zwp_idle_inhibit_manager_v1_create_inhibitor(inhibits, surface);
    auto* second = zwp_idle_inhibit_manager_v1_create_inhibitor(inhibits, surface);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(heard_now(), ElementsAre(std::make_pair(object, true), std::make_pair(object, true)));

    zwp_idle_inhibit_manager_v1_destroy(client.forget(inhibits));
    zwp_idle_inhibitor_v1_destroy(first);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(heard_now(), ElementsAre(std::make_pair(object, true), std::make_pair(object, true),
                                         std::make_pair(object, false)))
        << "the manager's end changes nothing";

    wl_surface_destroy(client.forget(surface));
    zwp_idle_inhibitor_v1_destroy(second);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(heard_now().back(), std::make_pair(static_cast<wl_resource*>(nullptr), false))
        << "an inhibitor whose surface went first names none";
}

TEST_F(IdleInhibit, AnInhibitorThatGoesWithItsClientIsNotReported) {
    {
        TestClient client(tasks, server.display());
        wl_surface* surface = client.surface();
        client.adopt(zwp_idle_inhibit_manager_v1_create_inhibitor(manager(client), surface));
        ASSERT_TRUE(client.roundtrip());
    }
    // The disconnect is handled by the time a second client's round trip returns.
    TestClient other(tasks, server.display());
    ASSERT_TRUE(other.roundtrip());
    const Heard heard = heard_now();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].second);
}

}  // namespace
}  // namespace velmora::wayland
