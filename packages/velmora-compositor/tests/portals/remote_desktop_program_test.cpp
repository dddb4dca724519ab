// A remote-desktop tool driving a real client through the running compositor: its calls go
// through the real front end to the compositor's portal, the shell page allows the session,
// and the emulated key reaches the focused window; closing the session lets go of a
// held key.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "portals/remote_desk.hpp"

namespace velmora::compositor::testing {
namespace {

using namespace std::chrono_literals;
using dbus::ObjectPath;
using dbus::Variant;
using dbus::VariantMap;

TEST(RemoteDesktopProgram, AnAllowedSessionTypesInTheFocusedWindowAndLetsGoOnClose) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const auto demo = desk.focused_eventdemo();
    ASSERT_TRUE(demo->started());
    const ObjectPath session = allowed_session(desk);
    ASSERT_FALSE(session.value.empty());

    ASSERT_TRUE(desk.notify("NotifyKeyboardKeycode", dbus::pack(session, VariantMap{}, std::int32_t{30}, std::uint32_t{1})).ok());
    const std::regex pressed("key key: 30, [^\n]*state: pressed");
    EXPECT_TRUE(demo->output_shows([&](const std::string& all) { return std::regex_search(all, pressed); }, 20s))
        << demo->output() << desk.compositor.log();

    // Closed with 30 held: the compositor lets go of it.
    ASSERT_TRUE(desk.client
                    .call({"org.freedesktop.portal.Desktop", session.value, "org.freedesktop.portal.Session", "Close", {}})
                    .ok());
    const std::regex released("key key: 30, [^\n]*state: released");
    EXPECT_TRUE(demo->output_shows([&](const std::string& all) { return std::regex_search(all, released); }, 20s))
        << demo->output() << desk.compositor.log();
}

// The first motion over a window enters it (the enter carries the position); the next one
// reaches it as a motion.
TEST(RemoteDesktopProgram, AnAllowedSessionMovesThePointerInTheWindow) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const auto demo = desk.focused_eventdemo();
    ASSERT_TRUE(demo->started());
    const ObjectPath session = allowed_session(desk);
    ASSERT_FALSE(session.value.empty());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(desk.notify("NotifyPointerMotion", dbus::pack(session, VariantMap{}, 3.0, 4.0)).ok());
    EXPECT_TRUE(demo->output_shows("motion time:", 20s)) << demo->output() << desk.compositor.log();
}

// A caller may notify codes the method takes but the keymap lacks, on and on: each call succeeds
// as before, and the log hears of the run once, with its count when a key of the keymap comes.
TEST(RemoteDesktopProgram, KeysTheKeymapLacksAreLoggedOnceARun) {
    RemoteDesk desk;
    ASSERT_TRUE(desk.ready());
    const ObjectPath session = allowed_session(desk);
    ASSERT_FALSE(session.value.empty());
    const auto key = [&](std::int32_t code, std::uint32_t state) {
        return desk.notify("NotifyKeyboardKeycode", dbus::pack(session, VariantMap{}, code, state)).ok();
    };
    // The method takes codes up to 767; an evdev keymap ends at 700.
    for (int call = 0; call < 100; ++call) ASSERT_TRUE(key(760, 1));
    ASSERT_TRUE(key(30, 1));
    ASSERT_TRUE(key(30, 0));
    EXPECT_TRUE(desk.compositor.log_shows("key presses the keymap has no key for were refused in a row refused=100"))
        << desk.compositor.log();
    const std::string log = desk.compositor.log();
    EXPECT_EQ(occurrences(log, "a key press the keymap has no key for was refused"), 1u) << log;
}

}  // namespace
}  // namespace velmora::compositor::testing
