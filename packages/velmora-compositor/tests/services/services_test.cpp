/*
 * Checks how the state directory is chosen from the environment, and that the notification server
 * and the portals each take a single listener per role. Each listener is called at once with the
 * current value, and a second registration throws InvariantBroken.
 */
#include "velmora/compositor/services/services.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "velmora/compositor/notifications/notification_server.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(Services, StateDirectory) {
    // Builds a name lookup over a fixed map, the form state_directory takes for reading the
    // environment.
    const auto reading = [](std::map<std::string, std::string> env) {
        return [env](const std::string& name) -> std::optional<std::string> {
            auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional(found->second);
        };
    };
    EXPECT_EQ(state_directory(reading({{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/me"}})), "/state/velmora");
    // A relative XDG_STATE_HOME is ignored in favour of HOME/.local/state; a relative HOME, or no
    // variables at all, gives no directory.
    EXPECT_EQ(state_directory(reading({{"XDG_STATE_HOME", "state"}, {"HOME", "/home/me"}})),
              "/home/me/.local/state/velmora");
    EXPECT_EQ(state_directory(reading({{"HOME", "home"}})), std::nullopt);
    EXPECT_EQ(state_directory(reading({})), std::nullopt);
}

TEST(Services, EachRoleHasOneListenerToldTheCurrentValueAtOnce) {
    NotificationServer notifications({}, std::nullopt, {});
    int told = 0;
    // The listener is called during listen with the current, empty list, so told is already 1
    // before anything is shown.
    notifications.listen([&told](std::vector<protocol::Notification> shown) {
        EXPECT_TRUE(shown.empty());
        ++told;
    });
    EXPECT_EQ(told, 1);
    try {
        notifications.listen([](auto) {});
        ADD_FAILURE() << "a second listener was taken";
    } catch (const InvariantBroken& broken) {
        EXPECT_STREQ(broken.what(), "the notifications have one listener");
    }

    Portals portals("wayland-1", std::nullopt, {});
    portals.show_wallpaper([&told](protocol::PortalWallpaper now) {
        EXPECT_TRUE(now.empty());
        ++told;
    });
    EXPECT_EQ(told, 2);
    // Registering the idle holder once is accepted; the identical second registration throws.
    portals.hold_idle_through([](bool) {});
    EXPECT_THROW(portals.hold_idle_through([](bool) {}), InvariantBroken);
}

}  // namespace
}  // namespace velmora::compositor
