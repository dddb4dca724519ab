/*
 * Tests reach, which sorts each SystemRequest into a Reach class for the lock screen: SysRead,
 * Readout, Stop, Listen, WindowStates or Barred. A table pairs requests with their expected class.
 * The rows show that a request passes only in a narrow form: reads under /sys, a few exact
 * commands and D-Bus calls, stops, and listening requests. Anything near that form but not in it
 * is Barred.
 */
#include "velmora/host/system/lock_screen_readouts.hpp"

#include <gtest/gtest.h>

namespace velmora::host {
namespace {

using R = protocol::SystemRequest;
using protocol::Bus;

// A Spawn with no working directory and no input pipe, the form in which the readout commands
// pass.
R spawn(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
    return R::Spawn{std::move(argv), std::nullopt, std::move(env), false};
}

// A SetBrightness call on the logind session object with signature ssu; only the bus and the body
// vary between rows.
R brightness(std::string body, Bus bus = Bus::System) {
    return R::DbusCall{bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                       "org.freedesktop.login1.Session", "SetBrightness", "ssu", std::move(body)};
}

TEST(LockScreenReadouts, OnlyTheReadoutsPass) {
    const std::vector<std::string> udev = {"udevadm", "monitor", "--kernel", "--subsystem-match=backlight"};
    const std::map<std::string, std::string> c_locale = {{"LC_ALL", "C"}};
    // Notable rows: "/sys/../etc" is barred, so the path is judged after its dots are resolved.
    // "/sysfs" is barred even though it starts with the same letters. The udevadm argv must match
    // exactly, with no directory and no input pipe. pactl must run with exactly LC_ALL=C as its
    // environment. A volume must be a plain integer. Brightness must be an unsigned integer for a
    // named device, on the system bus.
    const std::pair<R, Reach> cases[] = {
        {R::ReadFile{"/sys/class/power_supply/BAT0/capacity", 0, std::nullopt}, Reach::SysRead},
        {R::ReadFile{"/sys/../etc/hostname", 0, std::nullopt}, Reach::Barred},
        {R::ReadFile{"/sysfs/x", 0, std::nullopt}, Reach::Barred},
        {R::Stat{"sys/class"}, Reach::Barred},
        {R::Watch{"/sys/class/backlight"}, Reach::SysRead},
        {R::WriteFile{"/sys/x", "", false}, Reach::Barred},
        {R::Stdin{""}, Reach::Barred},
        {R::Kill{}, Reach::Stop},
        {R::CloseStdin{}, Reach::Stop},
        {R::Unwatch{}, Reach::Stop},
        {spawn(udev), Reach::Readout},
        {R::Spawn{udev, std::string("/"), {}, false}, Reach::Barred},
        {R::Spawn{udev, std::nullopt, {}, true}, Reach::Barred},
        {spawn({"udevadm", "monitor", "--kernel", "--subsystem-match=backlight", "x"}), Reach::Barred},
        {spawn({"pactl", "-f", "json", "list"}, c_locale), Reach::Readout},
        {spawn({"pactl", "-f", "json", "list"}), Reach::Barred},
        {spawn({"pactl", "-f", "json", "list"}, {{"LC_ALL", "C"}, {"X", "1"}}), Reach::Barred},
        {spawn({"pactl", "--", "set-sink-volume", "sink", "65536"}, c_locale), Reach::Readout},
        {spawn({"pactl", "--", "set-sink-volume", "sink", "65536%"}, c_locale), Reach::Barred},
        {spawn({"pactl", "--", "set-sink-volume", "sink", "+5"}, c_locale), Reach::Barred},
        {spawn({"pactl", "--", "set-sink-mute", "sink", "1"}, c_locale), Reach::Readout},
        {brightness(R"(["backlight","intel_backlight",500])"), Reach::Readout},
        {brightness(R"(["backlight","intel_backlight","500"])"), Reach::Barred},
        {brightness(R"(["backlight","intel_backlight",-1])"), Reach::Barred},
        {brightness(R"(["backlight","intel_backlight",1.5])"), Reach::Barred},
        {brightness(R"(["backlight","intel_backlight",500])", Bus::Session), Reach::Barred},
        {brightness(R"(["backlight","",500])"), Reach::Barred},
        {R::DbusCall{Bus::System, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "", "[ ]"},
         Reach::Readout},
        {R::DbusMatch{Bus::System, std::string("org.bluez"), std::nullopt, std::nullopt, std::nullopt}, Reach::Readout},
        {R::DbusMatch{Bus::System, std::string("org.bluez"), std::string("/"), std::nullopt, std::nullopt}, Reach::Barred},
        {R::DbusMatch{Bus::System, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, Reach::Barred},
        {R::DbusMatch{Bus::System, std::string("org.freedesktop.UPower"),
                      std::string("/org/freedesktop/UPower/devices/DisplayDevice"),
                      std::string("org.freedesktop.DBus.Properties"), std::string("PropertiesChanged")},
         Reach::Readout},
        {R::ShellCommands{}, Reach::Listen},
        {R::IdleWarnings{}, Reach::Listen},
        {R::UnlockRefusals{}, Reach::Listen},
        {R::WindowRequests{}, Reach::Listen},
        {R::SetWindowStates{}, Reach::WindowStates},
        {R::Screenshot{}, Reach::Barred},
        {R::SendShell{}, Reach::Barred},
    };
    // The table has no labels, so a failure reports its row index.
    int row = 0;
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(reach(request), expected) << "row " << row;
        ++row;
    }
}

}  // namespace
}  // namespace velmora::host
