// The notification server and the tray in the running compositor: a shell page sees what
// notify-send and a tray item show, and its clicks reach them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <string>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"
#include "tray/tray_item.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

// Lines until one of the type holds `text`; that line, or nothing.
std::optional<std::string> line_with(ChromePage& page, std::string_view type, const std::string& text) {
    // The 20-second deadline bounds the whole search while each read waits at most 500ms, so a
    // quiet page still lets the loop reach the deadline; lines of another type, or without the
    // text, are read and dropped.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        auto line = page.line(500ms);
        if (line && testing::type_of(*line) == type && line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
}

TEST(NotificationsProgram, APageSeesNotificationsAndTrayIconsAndClicksThem) {
    dbus::testing::PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    TempFolder folder;
    RunningCompositor compositor(folder);
    // The compositor gets the same address, so it and notify-send meet on the private bus.
    compositor.start({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();
    // Both log lines are awaited before anything is sent, so the notification and tray roles are
    // already taken when notify-send and the tray item start.
    ASSERT_TRUE(compositor.log_shows("this desktop is the notification server")) << compositor.log();
    ASSERT_TRUE(compositor.log_shows("this desktop hosts the system tray")) << compositor.log();

    // With -A, notify-send waits until an action is chosen and then prints that action's key, so
    // it runs on another thread while the page answers it.
    auto asking = std::async(std::launch::async, [] {
        return dbus::testing::run_program({"notify-send", "-A", "yes=Yes", "-a", "App", "Sum", "Body"});
    });
    ASSERT_TRUE(line_with(page, "notifications", R"("summary":"Sum")")) << compositor.log();
    // The test expects the first notification on this fresh server to carry id 1; "yes" is the key
    // given to -A above.
    page.say(R"({"type":"invoke_notification_action","id":1,"action":"yes"})");
    // If the action never reaches notify-send, the test fails here after 20 seconds instead of
    // blocking in get().
    ASSERT_EQ(asking.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(asking.get().out, "yes\n");
    // Once its action is invoked, the notification is gone and the page is sent an empty list.
    EXPECT_TRUE(line_with(page, "notifications", R"("items":[])"));

    // The tray item is a Python script; its output file is read back to see what the item was
    // told.
    testing::put(folder.at("item.py"), testing::item_script);
    std::filesystem::create_directories(folder.path() / "theme");
    std::vector<std::string> environment = compositor.client_environment();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    // The item gets the compositor's client environment plus the private bus address, and the
    // theme folder as its argument.
    const pid_t item = testing::spawn_client({"/usr/bin/python3", folder.at("item.py"), folder.at("theme")},
                                             environment, folder.at("item.out"));
    ASSERT_GT(item, 0);
    const auto shown = line_with(page, "tray", R"("id":"test-item")");
    EXPECT_TRUE(shown) << testing::contents(folder.at("item.out"));
    // The item writes "ContextMenu 0 0" to its output once the page's context action reaches it.
    page.say(R"({"type":"activate_tray_item","id":"test-item","action":"context"})");
    EXPECT_TRUE(dbus::testing::eventually(
        [&] { return testing::contents(folder.at("item.out")).find("ContextMenu 0 0") != std::string::npos; }));
    ::kill(item, SIGTERM);
    ::waitpid(item, nullptr, 0);
    EXPECT_TRUE(line_with(page, "tray", R"("items":[])"));
}

}  // namespace
}  // namespace velmora::compositor
