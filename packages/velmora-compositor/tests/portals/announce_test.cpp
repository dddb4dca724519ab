// The desktop announced to the bus and a stand-in systemd user manager, and a front end that
// started under another desktop's name restarted, all before the portal takes its name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "portals/portal_bus.hpp"

namespace velmora::compositor::testing {
namespace {

// A child program stopped by its pid at the end.
struct Child {
    // Starts at -1 so the destructor skips a child that was never spawned.
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// The members of the method calls dbus-monitor saw, in order.
std::vector<std::string> calls(const std::string& log) {
    // Keeps only lines that begin with "method call" and takes the rest of the line after
    // "member=". announcement matches exactly, so that rest must be the bare member name.
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("method call", 0) != 0) continue;
        const auto at = line.find("member=");
        if (at != std::string::npos) out.push_back(line.substr(at + 7));
    }
    return out;
}

struct Announced {
    std::vector<std::string> calls;
    std::string log;
};

// Runs a front end under `desktop` as the user manager's portal unit, then the portal service.
Announced announce_beside(const std::string& desktop) {
    // Declared before the service, so the fake user manager and the monitor are stopped only after
    // the service is gone.
    Child manager, monitor;
    Announced seen;
    // Runs inside PortalService before it serves, in this order: the fake user manager, the front
    // end, the mock methods and unit, the readable environment, then a monitor that is already
    // listening. Every announcement call after this is seen.
    const auto before = [&](PortalService& service) {
        const std::string address = "DBUS_SESSION_BUS_ADDRESS=" + service.bus.address();
        manager.pid = spawn_program({"/usr/bin/python3", "-m", "dbusmock", "--template", "systemd", "--session"},
                                    {address}, {.output_file = service.home.at("manager.log")});
        const auto owned = [&](const char* name) {
            return service.bus.python("print(bus.name_has_owner('" + std::string(name) + "'))").out == "True\n";
        };
        // An ASSERT here returns from the lambda only, not from the test.
        ASSERT_TRUE(eventually([&] { return owned("org.freedesktop.systemd1"); }, std::chrono::seconds(30)));
        // The front end has to exist before the unit is mocked, because its pid becomes the unit's
        // MainPID.
        service.start_frontend(desktop, false);
        const auto set_up = service.bus.python(
            "import dbusmock\n"
            "m = dbus.Interface(bus.get_object('org.freedesktop.systemd1', '/org/freedesktop/systemd1'), dbusmock.MOCK_IFACE)\n"
            "m.AddMethod('org.freedesktop.systemd1.Manager', 'SetEnvironment', 'as', '', '')\n"
            "m.AddMethod('org.freedesktop.systemd1.Manager', 'TryRestartUnit', 'ss', 'o', "
            "'ret = dbus.ObjectPath(\"/org/freedesktop/systemd1/job/1\")')\n"
            "m.AddMockUnit('xdg-desktop-portal.service')\n"
            "u = dbus.Interface(bus.get_object('org.freedesktop.systemd1', "
            "'/org/freedesktop/systemd1/unit/xdg_desktop_portal_service'), dbusmock.MOCK_IFACE)\n"
            "u.AddProperty('org.freedesktop.systemd1.Service', 'MainPID', dbus.UInt32(" +
            std::to_string(service.frontend()) + "))\n");
        // The service reaches the front end through xdg-desktop-portal.service's MainPID. Per the
        // two tests below, the desktop the front end was started under decides whether
        // TryRestartUnit is called.
        ASSERT_EQ(set_up.status, 0);
        // The front end's environment is readable once it runs.
        ASSERT_TRUE(eventually([&] {
            return std::filesystem::exists("/proc/" + std::to_string(service.frontend()) + "/environ");
        }));
        monitor.pid = spawn_program({"dbus-monitor", "--address", service.bus.address()}, {},
                                    {.output_file = service.home.at("monitor.log")});
        // Waiting for the monitor's own NameAcquired ensures it is on the bus before the service
        // makes its first call.
        ASSERT_TRUE(eventually([&] { return contents(service.home.at("monitor.log")).find("NameAcquired") != std::string::npos; },
                               std::chrono::seconds(20)));
    };
    PortalService service({.before_serving = before});
    // The monitor has seen RequestName once the name is owned; its output may trail.
    eventually([&] {
        const auto made = calls(contents(service.home.at("monitor.log")));
        return std::find(made.begin(), made.end(), "RequestName") != made.end();
    });
    seen.log = contents(service.home.at("monitor.log"));
    seen.calls = calls(seen.log);
    return seen;
}

// Keeps the calls of interest in the order they were made, duplicates included.
std::vector<std::string> announcement(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& member : calls)
        for (const char* wanted : {"UpdateActivationEnvironment", "SetEnvironment", "GetUnit", "TryRestartUnit", "RequestName"})
            if (member == wanted) out.push_back(member);
    return out;
}

TEST(PortalAnnouncement, AFrontEndUnderAnotherDesktopIsRestartedBeforeTheNameIsTaken) {
    // GNOME does not name this desktop, so the unit is restarted before RequestName.
    const Announced seen = announce_beside("GNOME");
    EXPECT_EQ(announcement(seen.calls),
              (std::vector<std::string>{"UpdateActivationEnvironment", "SetEnvironment", "GetUnit", "TryRestartUnit",
                                        "RequestName"}))
        << seen.log;
    // The environment sent out names this desktop and its Wayland display; "replace" is the mode
    // given with the restart.
    EXPECT_NE(seen.log.find("string \"XDG_CURRENT_DESKTOP=velmora\""), std::string::npos);
    EXPECT_NE(seen.log.find("string \"WAYLAND_DISPLAY=wayland-7\""), std::string::npos);
    EXPECT_NE(seen.log.find("string \"replace\""), std::string::npos);
}

TEST(PortalAnnouncement, AFrontEndThatNamesThisDesktopIsLeftRunning) {
    // Upper-case VELMORA in the colon-separated list still counts as this desktop, so no
    // TryRestartUnit is made.
    const Announced seen = announce_beside("GNOME:VELMORA");
    EXPECT_EQ(announcement(seen.calls),
              (std::vector<std::string>{"UpdateActivationEnvironment", "SetEnvironment", "GetUnit", "RequestName"}))
        << seen.log;
}

}  // namespace
}  // namespace velmora::compositor::testing
