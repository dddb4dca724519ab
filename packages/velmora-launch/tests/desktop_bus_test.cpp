// The desktop on a private session bus: a module configuration that reloads or fails to,
// with the notification the failure sends, and the systemd user manager told about a
// desktop on drm (a fake one, served by python3-dbus), all watched with dbus-monitor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "private_bus.hpp"
#include "running_desktop.hpp"

namespace velmora::launch::testing {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // Searching resumes one character past each match, so overlapping matches count: count("aaa",
    // "aa") is 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// dbus-monitor on the bus, writing what matches into a file, stopped at the end.
class Monitor {
public:
    // The output file's contents are checked until they show NameAcquired, meaning dbus-monitor
    // has connected to the bus. A timeout fails the test through EXPECT but does not stop
    // construction.
    Monitor(const std::string& address, const std::string& rule, const std::string& file) : file_(file) {
        pid_ = compositor::testing::spawn_client({"dbus-monitor", "--address", address, rule}, {}, file);
        EXPECT_TRUE(eventually([&] { return contents(file_).find("NameAcquired") != std::string::npos; }));
    }
    // The monitor is stopped with SIGTERM and then reaped, so no child process outlives the test.
    ~Monitor() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The file is reread on every call, so eventually() loops see lines as they arrive.
    std::string seen() const { return contents(file_); }

private:
    std::string file_;
    pid_t pid_;
};

// A desktop of the example shell with a module configuration that evaluates to {}.
bool up_with_a_module_config(RunningDesktop& desktop, const dbus::testing::PrivateBus& bus, const std::string& module) {
    // The bus address is set before start, so the desktop reaches the private bus rather than the
    // real session bus.
    desktop.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    std::filesystem::create_directories(std::filesystem::path(module).parent_path());
    // The module evaluates to an empty object, which is placed as "{}" in the runtime config.json.
    put(module, "export default {};\n");
    desktop.start({example_shell()});
    return desktop.up();
}

TEST(DesktopBus, ABurstOfEditsToAModuleConfigReloadsOnce) {
    dbus::testing::PrivateBus bus;
    RunningDesktop desktop;
    const std::string folder = desktop.folder().at("config") + "/velmora";
    const std::string module = folder + "/velmora.mjs";
    ASSERT_TRUE(up_with_a_module_config(desktop, bus, module)) << desktop.err();
    EXPECT_NE(desktop.out().find("config: " + module + ", found where a config lives\n"), std::string::npos);
    const std::string placed = desktop.runtime() + "/config.json";
    EXPECT_EQ(contents(placed), "{}");

    // The three saves are 30 ms apart, inside the watch's 250 ms quiet time, so they should merge
    // into one reload.
    for (int save = 0; save < 3; ++save) {
        put(module, "export default { startup: { commands: [] } };\n");
        std::this_thread::sleep_for(30ms);
    }
    // Changes the reload must not see: inside node_modules and a hidden swap file.
    std::filesystem::create_directories(folder + "/node_modules/x");
    // A file under node_modules and a hidden swap file are written after the saves; if either
    // triggered a reload, the count below would exceed one.
    put(folder + "/node_modules/x/index.js", "1");
    put(folder + "/.velmora.mjs.swp", "1");
    const std::string reloaded = "velmora: " + module + " reloaded\n";
    ASSERT_TRUE(desktop.says(reloaded)) << desktop.err();
    // The evaluated module is written out as compact JSON.
    EXPECT_EQ(contents(placed), R"({"startup":{"commands":[]}})");
    // Quiet for well over the 250 ms the watch waits: nothing more reloads. A settle, for want
    // of a barrier: nothing marks the watch idle, and a later edit would merge with a reload
    // still waiting out its quiet time.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count(desktop.err(), reloaded), 1u) << desktop.err();
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
}

TEST(DesktopBus, AModuleConfigThatDoesNotEvaluateSaysSoOnTheDesk) {
    dbus::testing::PrivateBus bus;
    RunningDesktop desktop;
    const std::string folder = desktop.folder().at("config") + "/velmora";
    const std::string module = folder + "/velmora.mjs";
    ASSERT_TRUE(up_with_a_module_config(desktop, bus, module)) << desktop.err();
    Monitor monitor(bus.address(), "type='method_call',interface='org.freedesktop.Notifications'",
                    desktop.folder().at("monitor"));

    // A syntax error: the module cannot evaluate.
    put(module, "export default { oops\n");
    ASSERT_TRUE(desktop.says("velmora: " + module + " did not reload, and the desk is as it was: the shell did not build: "))
        << desktop.err();
    // The Notify call and its summary are logged by dbus-monitor as separate lines, so both are
    // looked for in the accumulated output.
    EXPECT_TRUE(eventually([&] {
        const std::string seen = monitor.seen();
        return seen.find("member=Notify") != std::string::npos &&
               seen.find("string \"velmora.mjs did not reload\"") != std::string::npos;
    })) << monitor.seen();
    // A failed reload leaves the previously placed config untouched.
    EXPECT_EQ(contents(desktop.runtime() + "/config.json"), "{}");
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
}

// A fake systemd user manager. It owns org.freedesktop.systemd1 on the private bus, accepts
// SetEnvironment and UnsetEnvironment without doing anything, and answers StartUnit with a fixed
// job path. It prints "ready" only after the name is owned and the object is exported.
constexpr const char* fake_user_manager = R"(
import dbus, dbus.service, sys
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
class Manager(dbus.service.Object):
    @dbus.service.method('org.freedesktop.systemd1.Manager', in_signature='as', out_signature='')
    def SetEnvironment(self, entries): pass
    @dbus.service.method('org.freedesktop.systemd1.Manager', in_signature='as', out_signature='')
    def UnsetEnvironment(self, names): pass
    @dbus.service.method('org.freedesktop.systemd1.Manager', in_signature='ss', out_signature='o')
    def StartUnit(self, name, mode): return dbus.ObjectPath('/org/freedesktop/systemd1/job/1')
owned = dbus.service.BusName('org.freedesktop.systemd1', bus)
Manager(bus, '/org/freedesktop/systemd1')
print('ready', flush=True)
GLib.MainLoop().run()
)";

TEST(DesktopBus, TheUserManagerHearsOfADesktopOnDrm) {
    dbus::testing::PrivateBus bus;
    RunningDesktop desktop;
    const std::string manager_log = desktop.folder().at("manager.log");
    const pid_t manager = compositor::testing::spawn_client({"/usr/bin/python3", "-c", fake_user_manager, bus.address()},
                                                            {}, manager_log);
    // The desktop must not start before the fake manager owns its name.
    ASSERT_TRUE(eventually([&] { return contents(manager_log).find("ready") != std::string::npos; }))
        << contents(manager_log);
    Monitor monitor(bus.address(), "type='method_call',interface='org.freedesktop.systemd1.Manager'",
                    desktop.folder().at("monitor"));
    desktop.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    desktop.set("OZONE", "drm");
    desktop.set("VELMORA_SOFTWARE_COMPOSITING", "yes");
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.err();
    EXPECT_NE(desktop.out().find("the engine is taking the drm platform\n"
                                 "no card here has 3D, so the engine composites on the CPU\n"),
              std::string::npos)
        << desktop.out();
    // dbus-monitor prints StartUnit's two string arguments on consecutive lines, so the unit name
    // and the mode are matched together.
    const std::string started_session = "string \"velmora-session.target\"\n   string \"replace\"";
    ASSERT_TRUE(eventually([&] { return monitor.seen().find(started_session) != std::string::npos; }))
        << monitor.seen();
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
    EXPECT_TRUE(eventually([&] { return monitor.seen().find("member=UnsetEnvironment") != std::string::npos; }));
    const std::string seen = monitor.seen();
    // The second SetEnvironment is searched for only after the first.
    const auto named = seen.find("member=SetEnvironment");
    const auto begun = seen.find("member=SetEnvironment", named + 1);
    const auto session = seen.find(started_session);
    const auto shutdown = seen.find("string \"velmora-session-shutdown.target\"\n   string \"replace-irreversibly\"");
    const auto unset = seen.find("member=UnsetEnvironment");
    EXPECT_NE(seen.find("string \"XDG_CURRENT_DESKTOP=velmora\""), std::string::npos);
    EXPECT_NE(seen.find("string \"WAYLAND_DISPLAY=" + std::string("wayland-")), std::string::npos);
    // find gives npos, the largest value, for anything missing, so a missing earlier call fails
    // one of the < comparisons. unset is last in the chain and needs its own npos check.
    EXPECT_TRUE(named < begun && begun < session && session < shutdown && shutdown < unset &&
                unset != std::string::npos)
        << seen;
    ::kill(manager, SIGTERM);
    ::waitpid(manager, nullptr, 0);
}

}  // namespace
}  // namespace velmora::launch::testing
