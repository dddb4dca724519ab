// The power verbs as a user runs them: a dialog of the test's own on a private session bus
// answers, and stand-ins for systemctl and loginctl write down how they were run.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>

#include <gtest/gtest.h>

#include "private_bus.hpp"
#include "program.hpp"
#include "velmora/launch/power.hpp"

namespace velmora::launch {
namespace {

// Serves AccessDialog under the portal backend's name, answering every call with `response`.
class FakeAccess {
public:
    FakeAccess(const dbus::testing::PrivateBus& bus, std::uint32_t response) : connection_(bus.connect()) {
        dbus::Method method{"AccessDialog",
                            {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"title", "s"},
                             {"subtitle", "s"}, {"body", "s"}, {"options", "a{sv}"}},
                            {{"response", "u"}, {"results", "a{sv}"}},
                            [this, response](dbus::Invocation call) {
                                ++calls;
                                call.reply({dbus::Variant(response), dbus::Variant::of(dbus::VariantMap{
                                                                         {"x", dbus::Variant(true)}})});
                            }};
        EXPECT_TRUE(connection_
                        .add_interface("/org/freedesktop/portal/desktop",
                                       dbus::Interface{"org.freedesktop.impl.portal.Access", {method}, {}, {}, {}})
                        .ok());
        EXPECT_TRUE(connection_.request_name("org.freedesktop.impl.portal.desktop.velmora", dbus::NameFlags::None).ok());
    }
    std::atomic<int> calls = 0;

private:
    dbus::Connection connection_;
};

// dbus-monitor on the bus, writing to a file, stopped by its process id.
class Monitor {
public:
    Monitor(const dbus::testing::PrivateBus& bus, const std::string& file) : file_(file) {
        const std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
        velmora::testing::ChildOptions options{.environment = &environment};
        options.files.open(STDOUT_FILENO, file, O_WRONLY | O_CREAT | O_TRUNC);
        pid_ = velmora::testing::spawn_child({"dbus-monitor", "--address", bus.address()}, options);
        EXPECT_GT(pid_, 0);
        // It says its own name once it listens.
        EXPECT_TRUE(dbus::testing::eventually([&] { return seen().find("NameAcquired") != std::string::npos; }));
    }
    ~Monitor() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::string seen() const { return testing::contents(file_); }

private:
    std::string file_;
    pid_t pid_ = -1;
};

class PowerVerbs : public ::testing::Test {
protected:
    PowerVerbs() {
        for (const std::string program : {"systemctl", "loginctl"}) {
            scratch.put("bin/" + program,
                        "#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\")\" \"$@\" > " + scratch.at("ran") + "\nexit 7\n",
                        std::filesystem::perms::owner_all);
        }
    }
    testing::Ran velmora(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        environment.push_back("PATH=" + scratch.at("bin") + ":/usr/bin:/bin");
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        return testing::velmora(std::move(arguments), std::move(environment));
    }
    std::string ran() const { return testing::contents(scratch.at("ran")); }

    testing::Scratch scratch;
    dbus::testing::PrivateBus bus;
};

TEST_F(PowerVerbs, AConfirmedPowerOffBecomesSystemctlAfterTheDialogItAskedFor) {
    FakeAccess access(bus, 0);
    Monitor monitor(bus, scratch.at("monitor"));
    const testing::Ran power_off = velmora({"power-off"}, {"XDG_SESSION_ID=4"});
    EXPECT_EQ(power_off.status, 7);  // the command's own status
    EXPECT_EQ(power_off.err, "");
    EXPECT_EQ(ran(), "systemctl\npoweroff\n-i\n");

    const std::regex call(
        "member=AccessDialog\n"
        "   object path \"/org/freedesktop/portal/desktop/request/launcher/shutdown_[0-9]+\"\n"
        "   string \"velmora:shell\"\n"
        "   string \"\"\n"
        "   string \"Shut down\\?\"\n"
        "   string \"Are you sure you want to shut down\\? Unsaved work is lost.\"\n"
        "   string \"\"\n"
        "   array \\[\n"
        "      dict entry\\(\n         string \"deny_label\"\n         variant             string \"Cancel\"\n      \\)\n"
        "      dict entry\\(\n         string \"destructive\"\n         variant             boolean true\n      \\)\n"
        "      dict entry\\(\n         string \"grant_label\"\n         variant             string \"Shut down\"\n      \\)\n"
        "   \\]\n");
    EXPECT_TRUE(dbus::testing::eventually([&] { return std::regex_search(monitor.seen(), call); }))
        << monitor.seen();

    const testing::Ran reboot = velmora({"reboot"});
    EXPECT_EQ(reboot.status, 7);
    EXPECT_EQ(ran(), "systemctl\nreboot\n-i\n");
    const testing::Ran log_out = velmora({"log-out"}, {"XDG_SESSION_ID="});
    EXPECT_EQ(log_out.status, 7);
    EXPECT_EQ(ran(), "loginctl\nterminate-session\n\n");
}

TEST_F(PowerVerbs, ACanceledOrRefusedDialogEndsQuietly) {
    for (std::uint32_t response : {1u, 2u}) {
        FakeAccess access(bus, response);
        const testing::Ran ran_verb = velmora({"power-off"});
        EXPECT_EQ(access.calls, 1);
        EXPECT_EQ(ran_verb.status, 0);
        EXPECT_EQ(ran_verb.out + ran_verb.err, "");
        EXPECT_FALSE(std::filesystem::exists(scratch.at("ran")));
    }
}

TEST_F(PowerVerbs, FailuresAreMessagesAndRunNothing) {
    const testing::Ran nobody = velmora({"reboot"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_TRUE(nobody.err.starts_with("velmora: the desktop's Access dialog did not answer: "
                                       "org.freedesktop.DBus.Error.ServiceUnknown"))
        << nobody.err;

    FakeAccess access(bus, 3);
    EXPECT_EQ(velmora({"power-off"}).err, "velmora: the Access dialog answered 3\n");
    EXPECT_EQ(access.calls, 1);

    // Without a login session no dialog is shown.
    EXPECT_EQ(velmora({"log-out"}).err, "velmora: XDG_SESSION_ID is not set: no login session to log out of\n");
    EXPECT_EQ(velmora({"log-out"}, {"XDG_SESSION_ID=\xff"}).status, 1);
    EXPECT_EQ(access.calls, 1);
    EXPECT_FALSE(std::filesystem::exists(scratch.at("ran")));

    const testing::Ran unbussed =
        testing::velmora({"power-off"}, {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    EXPECT_TRUE(unbussed.err.starts_with("velmora: cannot reach the session bus: ")) << unbussed.err;
}

TEST_F(PowerVerbs, AConfirmedCommandThatIsNotThereIsNamed) {
    FakeAccess access(bus, 0);
    std::filesystem::remove(scratch.at("bin/systemctl"));
    const testing::Ran ran_verb = testing::velmora(
        {"power-off"}, {"PATH=" + scratch.at("bin"), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    EXPECT_EQ(ran_verb.status, 1);
    EXPECT_EQ(ran_verb.err, "velmora: cannot run systemctl: No such file or directory (os error 2)\n");
}

TEST(PowerCommands, EachVerbHasItsCommandAndItsHandle) {
    using power::Command;
    using power::Power;
    EXPECT_EQ(*power::command(Power::PowerOff, "3"), (Command{"systemctl", {"poweroff", "-i"}}));
    EXPECT_EQ(*power::command(Power::Reboot, std::nullopt), (Command{"systemctl", {"reboot", "-i"}}));
    EXPECT_EQ(*power::command(Power::LogOut, "c2"), (Command{"loginctl", {"terminate-session", "c2"}}));
    EXPECT_EQ(power::handle(Power::PowerOff, 731), "/org/freedesktop/portal/desktop/request/launcher/shutdown_731");
    EXPECT_EQ(power::handle(Power::Reboot, 731), "/org/freedesktop/portal/desktop/request/launcher/reboot_731");
    EXPECT_EQ(power::handle(Power::LogOut, 731), "/org/freedesktop/portal/desktop/request/launcher/logout_731");
}

}  // namespace
}  // namespace velmora::launch
