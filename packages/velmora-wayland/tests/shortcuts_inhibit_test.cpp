/*
 * Tests the keyboard shortcuts inhibit global through a client connection. The fixture installs
 * the global with a callback that records each (surface, inhibits) report. The inhibit helper
 * binds the manager and seat once, then makes an inhibitor whose active and inactive events go to
 * a log the test owns. Queries and compositor-side toggles run on the loop thread through tasks.
 * The cases cover activation on creation, a second inhibitor on one surface, compositor toggling,
 * and an inhibitor that outlives its surface.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "seat_clients.hpp"
#include "velmora/wayland/globals.hpp"
#include "velmora/wayland/shortcuts_inhibit.hpp"

namespace velmora::wayland {
namespace {

using testing::EventLog;
using testing::TestClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ShortcutsInhibit : public testing::SeatTest {
protected:
    void prepare() override {
        // The callback captures the shared log by value, so the log lives as long as the callback
        // does, whatever happens to the fixture.
        inhibit_global.emplace(keyboard_shortcuts_inhibit_global(
            server.display(), [log = told_log](wl_resource* surface, bool inhibits) { log->emplace_back(surface, inhibits); }));
    }

    // An inhibitor whose events go to `log`.
    zwp_keyboard_shortcuts_inhibitor_v1* inhibit(TestClient& client, wl_surface* surface, EventLog& log) {
        // The manager and seat proxies are bound on the first call and then reused for every later
        // inhibitor in the test.
        if (manager == nullptr)
            manager = client.bind<zwp_keyboard_shortcuts_inhibit_manager_v1>(
                zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1);
        if (seat_proxy == nullptr) seat_proxy = bind_seat(client);
        auto* inhibitor = client.adopt(zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
            manager, surface, reinterpret_cast<wl_seat*>(seat_proxy)));
        // The listener's user data is the caller's log, which must therefore outlive the
        // inhibitor's events.
        zwp_keyboard_shortcuts_inhibitor_v1_add_listener(inhibitor, &listener, &log);
        return inhibitor;
    }

    bool inhibited(wl_resource* surface) {
        // The query runs on the loop thread, where the server's inhibitor state is kept.
        return tasks.run([&] { return shortcuts_inhibited(surface); });
    }

    static constexpr zwp_keyboard_shortcuts_inhibitor_v1_listener listener = {
        .active = [](void* log, zwp_keyboard_shortcuts_inhibitor_v1*) { static_cast<EventLog*>(log)->push_back("active"); },
        .inactive =
            [](void* log, zwp_keyboard_shortcuts_inhibitor_v1*) { static_cast<EventLog*>(log)->push_back("inactive"); },
    };

    std::optional<Global> inhibit_global;
    // Shared with the callback: the display, with its clients' inhibitors, outlives this
    // fixture's own members.
    std::shared_ptr<std::vector<std::pair<wl_resource*, bool>>> told_log =
        std::make_shared<std::vector<std::pair<wl_resource*, bool>>>();
    // A plain reference to the shared log, for the tests' expectations.
    std::vector<std::pair<wl_resource*, bool>>& told = *told_log;
    zwp_keyboard_shortcuts_inhibit_manager_v1* manager = nullptr;
    velmora_wl_seat* seat_proxy = nullptr;
};

TEST_F(ShortcutsInhibit, AnInhibitorIsActiveAtOnceUntilItsClientDestroysIt) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    wl_resource* object = client.server_object(surface);
    EventLog log;
    // No compositor call is made here, so the expected active event comes from creation alone.
    auto* inhibitor = inhibit(client, surface, log);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(log, ElementsAre("active"));
    EXPECT_TRUE(inhibited(object));

    // `forget` hands the manager back so the test destroys it and the client does not destroy it
    // again at teardown.
    zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(client.forget(manager));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_TRUE(inhibited(object)) << "the manager's end changes nothing";

    zwp_keyboard_shortcuts_inhibitor_v1_destroy(client.forget(inhibitor));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_FALSE(inhibited(object));
    // Exactly two reports reach the callback: true when the inhibitor is made and false when the
    // client destroys it.
    EXPECT_THAT(told, ElementsAre(std::make_pair(object, true), std::make_pair(object, false)));
}

TEST_F(ShortcutsInhibit, ASecondInhibitorForTheSurfaceIsAnError) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    EventLog first, second;
    inhibit(client, surface, first);
    // Both requests go out in the same roundtrip; the second names a surface that already has an
    // inhibitor.
    inhibit(client, surface, second);
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(),
              std::make_pair(std::string("zwp_keyboard_shortcuts_inhibit_manager_v1"),
                             uint32_t{ZWP_KEYBOARD_SHORTCUTS_INHIBIT_MANAGER_V1_ERROR_ALREADY_INHIBITED}));
}

TEST_F(ShortcutsInhibit, TheCompositorTurnsAnInhibitorOffAndOnAgain) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    wl_resource* object = client.server_object(surface);
    EventLog log;
    inhibit(client, surface, log);
    ASSERT_TRUE(client.roundtrip());
    // Repeated values send nothing: false, false, true, true adds only one inactive and one active
    // event after the first active.
    for (bool active : {false, false, true, true})
        tasks.run([&] { set_shortcuts_inhibitor_active(object, active); });
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(log, ElementsAre("active", "inactive", "active"));
    EXPECT_TRUE(inhibited(object));
    EXPECT_EQ(told.size(), 1u) << "only the client's own doings are told";
}

TEST_F(ShortcutsInhibit, AnInhibitorOutlivingItsSurfaceTellsNothingMore) {
    TestClient client(tasks, server.display());
    wl_surface* surface = client.surface();
    EventLog log;
    auto* inhibitor = inhibit(client, surface, log);
    ASSERT_TRUE(client.roundtrip());
    // Drops the creation report, so only what follows the surface's destruction is checked.
    told.clear();
    // The surface goes first, so the inhibitor is destroyed with no surface left to report on, and
    // nothing may be told.
    wl_surface_destroy(client.forget(surface));
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(client.forget(inhibitor));
    EXPECT_TRUE(client.roundtrip());
    EXPECT_THAT(told, IsEmpty());

    // A new surface starts without an inhibitor.
    wl_surface* next = client.surface();
    // Inhibition does not carry over to a new surface, and inhibiting it afterwards must succeed
    // without an error.
    EXPECT_FALSE(inhibited(client.server_object(next)));
    inhibit(client, next, log);
    EXPECT_TRUE(client.roundtrip());
}

}  // namespace
}  // namespace velmora::wayland
