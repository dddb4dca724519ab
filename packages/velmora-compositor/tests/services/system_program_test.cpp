// The system bridge on the running compositor, over real chrome connections: processes, shell
// commands between pages, path watches, D-Bus on a private bus and the locked desk's allow-list.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/chrome_page.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::line_of;
using testing::RunningCompositor;
using testing::TempFolder;

// The next answer of the system bridge under this id.
std::optional<std::string> system_program_answer(ChromePage& page, std::uint32_t id, std::chrono::milliseconds limit = 20s) {
    // The tag includes the comma after the id, so asking for id 1 does not match "id":12; lines
    // for other ids are read and dropped, and each wait on the page lasts up to 200 ms until the
    // limit runs out.
    const std::string tag = R"(,"id":)" + std::to_string(id) + ",";
    for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < limit;) {
        auto line = page.line(200ms);
        if (line && line->find(tag) != std::string::npos && line->starts_with(R"({"type":"system_)")) return line;
    }
    return std::nullopt;
}

// The call text is spliced in as raw JSON, so callers pass a complete JSON object.
void request(ChromePage& page, std::uint32_t id, const std::string& call) {
    page.say(R"({"type":"system_request","id":)" + std::to_string(id) + R"(,"request":)" + call + "}");
}

// The folder is declared first, so it exists before the compositor built on it and is destroyed
// after it.
struct Desk {
    explicit Desk(std::vector<std::string> environment = {}) : compositor(folder) {
        compositor.start({}, std::move(environment));
        EXPECT_TRUE(compositor.published()) << compositor.log();
    }
    TempFolder folder;
    RunningCompositor compositor;
};

TEST(SystemProgram, AProcessRunsForItsPageAndEndsWhenKilled) {
    Desk desk;
    ChromePage page(desk.compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();
    request(page, 4, R"({"call":"spawn","argv":["sh","-c","printf 'hi\\n'; exit 3"]})");
    EXPECT_EQ(system_program_answer(page, 4), R"({"type":"system_reply","id":4,"reply":{"kind":"started"}})") << desk.compositor.log();
    // Process output arrives base64-encoded in data, then the end reports exit code 3 with no
    // signal.
    EXPECT_EQ(system_program_answer(page, 4), R"({"type":"system_event","id":4,"event":{"kind":"output","stream":"stdout","data":"aGkK"}})");
    EXPECT_EQ(system_program_answer(page, 4), R"({"type":"system_end","id":4,"end":{"kind":"exited","code":3,"signal":null}})");

    request(page, 5, R"({"call":"spawn","argv":["sleep","60"]})");
    EXPECT_EQ(system_program_answer(page, 5), R"({"type":"system_reply","id":5,"reply":{"kind":"started"}})");
    request(page, 5, R"({"call":"kill","signal":"term"})");
    // A term kill ends the process by signal 15, so the exit code is null.
    EXPECT_EQ(system_program_answer(page, 5), R"({"type":"system_end","id":5,"end":{"kind":"exited","code":null,"signal":15}})");
}

// The changed path of each event up to and including the wanted one, or none when it never came.
std::optional<std::vector<std::string>> changes_until(ChromePage& page, std::uint32_t id, const std::string& wanted) {
    // Any line that is not a changed event for this id ends the search with nothing.
    std::vector<std::string> seen;
    while (auto line = system_program_answer(page, id)) {
        const std::string head = R"({"type":"system_event","id":)" + std::to_string(id) + R"(,"event":{"kind":"changed","path":")";
        if (!line->starts_with(head)) return std::nullopt;
        // Takes the text after the head minus the final three characters: the closing quote of the
        // path and two closing braces.
        seen.push_back(line->substr(head.size(), line->size() - head.size() - 3));
        if (seen.back() == wanted) return seen;
    }
    return std::nullopt;
}

TEST(SystemProgram, AWatchTellsNewEntriesAndBothNamesOfARenameUntilStopped) {
    Desk desk;
    TempFolder watched;
    ChromePage page(desk.compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.greet_as_a_shell();
    request(page, 3, R"({"call":"watch","path":")" + watched.path().string() + R"("})");
    ASSERT_EQ(system_program_answer(page, 3), R"({"type":"system_reply","id":3,"reply":{"kind":"started"}})") << desk.compositor.log();

    // The temporary stream is closed at the end of the statement, so the new entry's event
    // follows.
    std::ofstream(watched.at("a")) << "x";
    ASSERT_TRUE(changes_until(page, 3, watched.at("a")));
    std::filesystem::rename(watched.at("a"), watched.at("b"));
    const auto renamed = changes_until(page, 3, watched.at("b"));
    ASSERT_TRUE(renamed);
    ASSERT_GE(renamed->size(), 2u);
    // A rename reports the old name immediately before the new one.
    EXPECT_EQ((*renamed)[renamed->size() - 2], watched.at("a"));

    request(page, 3, R"({"call":"unwatch"})");
    // Changed events still queued before the unwatch are skipped until the end arrives.
    auto end = system_program_answer(page, 3);
    while (end && end->find(R"("kind":"changed")") != std::string::npos) end = system_program_answer(page, 3);
    EXPECT_EQ(end, R"({"type":"system_end","id":3,"end":{"kind":"stopped"}})");
}

TEST(SystemProgram, ShellCommandsReachEachSubscriberUnderItsOwnId) {
    Desk desk;
    ChromePage one(desk.compositor.chrome_socket()), two(desk.compositor.chrome_socket()),
        launcher(desk.compositor.chrome_socket());
    one.greet_as_a_shell();
    two.greet_as_a_shell();
    request(one, 5, R"({"call":"shell_commands"})");
    request(two, 9, R"({"call":"shell_commands"})");
    EXPECT_EQ(system_program_answer(one, 5), R"({"type":"system_reply","id":5,"reply":{"kind":"started"}})");
    EXPECT_EQ(system_program_answer(two, 9), R"({"type":"system_reply","id":9,"reply":{"kind":"started"}})");
    // The launcher page is not greeted as a shell, yet it can send a command, and both subscribers
    // receive it under their own ids.
    request(launcher, 1, R"({"call":"send_shell","command":["toggle","launcher"]})");
    EXPECT_EQ(system_program_answer(launcher, 1), R"({"type":"system_reply","id":1,"reply":{"kind":"sent"}})");
    EXPECT_EQ(system_program_answer(one, 5), R"({"type":"system_event","id":5,"event":{"kind":"shell_command","command":["toggle","launcher"]}})");
    EXPECT_EQ(system_program_answer(two, 9), R"({"type":"system_event","id":9,"event":{"kind":"shell_command","command":["toggle","launcher"]}})");

    request(one, 5, R"({"call":"unwatch"})");
    request(two, 9, R"({"call":"unwatch"})");
    EXPECT_EQ(system_program_answer(one, 5), R"({"type":"system_end","id":5,"end":{"kind":"stopped"}})");
    EXPECT_EQ(system_program_answer(two, 9), R"({"type":"system_end","id":9,"end":{"kind":"stopped"}})");
    // With both subscribers gone, sending fails with a message naming that no page listens.
    request(launcher, 2, R"({"call":"send_shell","command":["again"]})");
    EXPECT_NE(system_program_answer(launcher, 2)->find(R"("message":"no page of this desktop listens for commands)"), std::string::npos);
    // Whatever was sent came before the launcher's answer.
    EXPECT_FALSE(system_program_answer(one, 5, 500ms).has_value());
}

// Two private buses are named through the environment, so session calls and system matches go to
// them and not to the machine's buses.
TEST(SystemProgram, DbusCallsAndMatchesGoToTheBus) {
    dbus::testing::PrivateBus session;
    dbus::testing::PrivateBus system("system");
    Desk desk({"DBUS_SESSION_BUS_ADDRESS=" + session.address(), "DBUS_SYSTEM_BUS_ADDRESS=" + system.address()});
    ChromePage page(desk.compositor.chrome_socket());
    page.greet_as_a_shell();
    request(page, 1, R"({"call":"dbus_call","bus":"session","destination":"org.example.Nobody","path":"/","interface":"org.example.Nobody","member":"Hello","signature":"","body":"[]"})");
    // Nobody owns the destination on the private session bus, so the call fails with the bus's
    // ServiceUnknown error.
    const auto unknown = system_program_answer(page, 1);
    ASSERT_TRUE(unknown) << desk.compositor.log();
    EXPECT_TRUE(unknown->starts_with(
        R"({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"dbus","message":"org.freedesktop.DBus.Error.ServiceUnknown: )"))
        << *unknown;

    request(page, 2, R"({"call":"dbus_match","bus":"system","path":"/org/example","member":"Changed"})");
    EXPECT_EQ(system_program_answer(page, 2), R"({"type":"system_reply","id":2,"reply":{"kind":"started"}})");
    // dbus-send emits a signal on the private system bus, and the match forwards it with signature
    // i and body [-4].
    ASSERT_EQ(dbus::testing::run_program({"dbus-send", "--bus=" + system.address(), "--type=signal", "/org/example",
                                          "org.example.Thing.Changed", "int32:-4"})
                  .status,
              0);
    const auto signal = system_program_answer(page, 2);
    ASSERT_TRUE(signal);
    EXPECT_NE(signal->find(R"("path":"/org/example","interface":"org.example.Thing","member":"Changed","signature":"i","body":"[-4]"})"),
              std::string::npos)
        << *signal;
}

TEST(SystemProgram, ALockedDeskLetsOnlyTheReadoutsThrough) {
    dbus::testing::PrivateBus system("system");
    Desk desk({"DBUS_SYSTEM_BUS_ADDRESS=" + system.address()});
    ChromePage page(desk.compositor.chrome_socket());
    page.greet_as_a_shell();
    page.say(R"({"type":"lock"})");
    ASSERT_EQ(line_of(page, "locked"), R"({"type":"locked","locked":true})");
    // While locked, reading a file is refused with a locked error before anything is read.
    request(page, 1, R"({"call":"read_file","path":"/etc/hostname"})");
    EXPECT_EQ(system_program_answer(page, 1),
              R"({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"locked","message":"the desktop is locked"}}})");
    request(page, 2, R"({"call":"dbus_call","bus":"system","destination":"org.freedesktop.login1","path":"/org/freedesktop/login1/session/auto","interface":"org.freedesktop.login1.Session","member":"SetBrightness","signature":"ssu","body":"[\"backlight\",\"intel_backlight\",500]"})");
    // The brightness call passes the lock and reaches the bus, shown by the bus's own
    // ServiceUnknown error.
    const auto brightness = system_program_answer(page, 2);
    ASSERT_TRUE(brightness);
    // Let through to the bus, where nobody serves the login manager.
    EXPECT_NE(brightness->find(R"("kind":"dbus","message":"org.freedesktop.DBus.Error.ServiceUnknown: )"), std::string::npos)
        << *brightness;
    // The path begins under /sys but climbs to /etc/hostname through "..", and it is refused like
    // the plain path.
    request(page, 3, R"({"call":"read_file","path":"/sys/kernel/../../etc/hostname"})");
    EXPECT_NE(system_program_answer(page, 3)->find(R"("kind":"locked")"), std::string::npos);
}

}  // namespace
}  // namespace velmora::compositor
