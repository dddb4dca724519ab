// Menus through the whole compositor: a client of our own opens a window, a menu on it and a
// second window, against the stand-in engine and a shell page of our own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/engine_compositor.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

using testing::ChromePage;
using testing::line_of;
using testing::RunningCompositor;
using testing::TempFolder;

bool holds(const std::optional<std::string>& line, const std::string& part) {
    return line && line->find(part) != std::string::npos;
}

// The popup client with these arguments: it opens its menu once `go` is written to or closed.
struct MenuClient {
    MenuClient(std::vector<std::string> environment, std::vector<std::string> arguments, const std::string& output) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        go = ends[1];
        std::vector<std::string> argv{VELMORA_POPUP_CLIENT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid = testing::spawn_client(std::move(argv), std::move(environment), output, ends[0]);
        ::close(ends[0]);
    }
    MenuClient(const MenuClient&) = delete;
    MenuClient& operator=(const MenuClient&) = delete;
    ~MenuClient() {
        open_the_menu();
        if (pid > 0) testing::detail::reap(pid, std::chrono::seconds(20));
    }

    void open_the_menu() {
        if (go >= 0) ::close(go);
        go = -1;
    }
    // Its exit status once it ended.
    int finish() {
        open_the_menu();
        const int status = testing::detail::reap(pid, std::chrono::seconds(20));
        pid = -1;
        return status;
    }

    pid_t pid = -1;
    int go = -1;
};

class PopupsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = stand_in::EngineBroker::start();
        ASSERT_TRUE(started) << started.error();
        broker.emplace(std::move(started).value());
        testing::start_on_engine(compositor, *broker);
        ASSERT_TRUE(compositor.published()) << compositor.log();
        page.emplace(compositor.chrome_socket());
        ASSERT_TRUE(page->valid());
        page->greet_as_a_shell();
    }
    void TearDown() override { compositor.stop(); }

    TempFolder folder;
    TempFolder out;
    std::optional<stand_in::EngineBroker> broker;
    RunningCompositor compositor{folder};
    std::optional<ChromePage> page;
};

TEST_F(PopupsProgram, APopupTakesTheNextIdBeforeASecondWindow) {
    const std::string output = out.at("client-output");
    MenuClient client(compositor.client_environment(), {"10", "10"}, output);
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(holds(line_of(*page, "app_appeared"), R"("app_id":"app-1")")) << compositor.log();
    client.open_the_menu();
    const auto placed = line_of(*page, "popup_placed");
    EXPECT_TRUE(holds(placed, R"("app_id":"app-2")")) << placed.value_or(compositor.log());
    EXPECT_TRUE(holds(placed, R"("parent":"app-1")")) << placed.value_or("");
    const auto second = line_of(*page, "app_appeared");
    EXPECT_TRUE(holds(second, R"("app_id":"app-3")")) << second.value_or(compositor.log());
    EXPECT_EQ(client.finish(), 0) << testing::contents(output);
}

// The stand-in engine configures every surface it is given, the menu's too: the window is
// resized to the logical size, the menu is left alone without a word. The second window's
// configure comes after the menu's, so once it is logged the menu's has been handled.
TEST_F(PopupsProgram, TheEnginesConfigureResizesWindowsAndLeavesMenusAlone) {
    const std::string output = out.at("client-output");
    MenuClient client(compositor.client_environment(), {"10", "10"}, output);
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(holds(line_of(*page, "app_appeared"), R"("app_id":"app-1")")) << compositor.log();
    client.open_the_menu();
    ASSERT_TRUE(holds(line_of(*page, "popup_placed"), R"("app_id":"app-2")")) << compositor.log();
    ASSERT_TRUE(holds(line_of(*page, "app_appeared"), R"("app_id":"app-3")")) << compositor.log();
    for (const std::string app : {"app-1", "app-3"}) {
        EXPECT_TRUE(compositor.log_shows("DEBUG velmora_compositor::engine_pump: engine configure -> client app_id=\"" +
                                         app + "\" width=640 height=480"))
            << compositor.log();
    }
    const std::string log = compositor.log();
    EXPECT_EQ(log.find("app_id=\"app-2\" width="), std::string::npos) << log;
    EXPECT_EQ(log.find("an app with no toplevel"), std::string::npos) << log;
    EXPECT_EQ(client.finish(), 0) << testing::contents(output);
}

// The desk is 1000 × 700 and the window lies at (700, 100), so a 150 wide menu anchored at
// x 200 of the window would end at 1050: it slides back to end at the desk's edge, x 150. Its
// own menu, anchored at x 150 of it, slides back to its left edge.
TEST_F(PopupsProgram, MenusNearTheDesksEdgeAreToldInsideIt) {
    page->say(R"({"type":"set_desktop_size","size":[1000,700]})");
    const std::string output = out.at("client-output");
    MenuClient client(compositor.client_environment(), {"submenu"}, output);
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(holds(line_of(*page, "app_appeared"), R"("app_id":"app-1")")) << compositor.log();
    page->say(R"({"type":"set_app_bounds","app_id":"app-1","position":[700,100],"size":[200,150]})");
    // Requests are carried out in order: once the ratio is taken, so are the bounds.
    page->say(R"({"type":"set_device_pixel_ratio","ratio":1})");
    ASSERT_TRUE(compositor.log_shows("the shell's device pixel ratio")) << compositor.log();
    client.open_the_menu();
    const auto menu = line_of(*page, "popup_placed");
    EXPECT_TRUE(holds(menu, R"("app_id":"app-2","parent":"app-1","position":[150.0,150.0],"size":[150.0,80.0])"))
        << menu.value_or(compositor.log());
    const auto inner = line_of(*page, "popup_placed");
    EXPECT_TRUE(holds(inner, R"("app_id":"app-3","parent":"app-2","position":[0.0,10.0],"size":[150.0,80.0])"))
        << inner.value_or(compositor.log());
    EXPECT_EQ(client.finish(), 0) << testing::contents(output);
    const std::string printed = testing::contents(output);
    const auto first = printed.find("configure 150 150 150 80\n");
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_NE(printed.find("configure 0 10 150 80\n", first), std::string::npos) << printed;
}

TEST_F(PopupsProgram, AGrabWithoutARecentPressDismissesTheMenu) {
    const std::string output = out.at("client-output");
    MenuClient client(compositor.client_environment(), {"10", "10", "4000000000"}, output);
    ASSERT_GT(client.pid, 0);
    EXPECT_EQ(client.finish(), 0) << testing::contents(output);
    EXPECT_NE(testing::contents(output).find("popup_done"), std::string::npos) << testing::contents(output);
    EXPECT_NE(compositor.log().find("a popup grab without a recent press -> popup_done"), std::string::npos);
}

TEST_F(PopupsProgram, AGrabWithThePressOfAClickTakesTheKeyboardUntilTheMenuCloses) {
    const std::string output = out.at("client-output");
    MenuClient client(compositor.client_environment(), {"press"}, output);
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(holds(line_of(*page, "app_appeared"), R"("app_id":"app-1")")) << compositor.log();
    page->say(R"({"type":"pointer_motion","app_id":"app-1","x":5,"y":5,"moved":true})");
    page->say(R"({"type":"pointer_button","app_id":"","button":272,"pressed":true})");
    const auto placed = line_of(*page, "popup_placed");
    EXPECT_TRUE(holds(placed, R"("app_id":"app-2","parent":"app-1")")) << placed.value_or(compositor.log());
    EXPECT_TRUE(holds(placed, R"("grab":true)")) << placed.value_or("");
    EXPECT_TRUE(holds(line_of(*page, "app_closed"), R"("app_id":"app-2")")) << compositor.log();
    EXPECT_EQ(client.finish(), 0) << testing::contents(output);

    // The keyboard went to the menu and, once it closed, back to the window under it.
    const std::string printed = testing::contents(output);
    const auto to_menu = printed.find("keyboard menu\n");
    ASSERT_NE(to_menu, std::string::npos) << printed;
    EXPECT_NE(printed.find("keyboard first\n", to_menu), std::string::npos) << printed;
    EXPECT_EQ(printed.find("popup_done"), std::string::npos) << printed;
}

// The subsurface sits at (20, 30) of a window whose geometry starts at (5, 5).
TEST_F(PopupsProgram, ASubsurfaceIsABubbleOfItsWindowUntilItIsUnparented) {
    const std::string output = out.at("client-output");
    MenuClient client(compositor.client_environment(), {"bubble"}, output);
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(holds(line_of(*page, "app_appeared"), R"("app_id":"app-1")")) << compositor.log();
    const auto placed = line_of(*page, "popup_placed");
    ASSERT_TRUE(holds(placed, R"("app_id":"app-2","parent":"app-1","position":[15.0,25.0],"size":[40.0,30.0],)"
                              R"("grab":false)"))
        << placed.value_or(compositor.log());
    const auto moved = line_of(*page, "popup_placed");
    EXPECT_TRUE(holds(moved, R"("position":[55.0,25.0],"size":[40.0,30.0])")) << moved.value_or(compositor.log());
    const auto closed = line_of(*page, "app_closed");
    EXPECT_TRUE(holds(closed, R"("app_id":"app-2")")) << closed.value_or(compositor.log());
    EXPECT_TRUE(compositor.log_shows("bubble hidden -> Host::app_closed"));
    EXPECT_EQ(client.finish(), 0) << testing::contents(output);
}

// Every ordered choice of three of a window's ten objects (toplevel, two nested desynchronized
// subsurfaces, a popup) is destroyed, the survivors drawing after each step: the compositor
// outlives them all, and every bubble and popup it told the page of is closed again.
TEST_F(PopupsProgram, AWindowsTreeDestroyedInAnyOrderLeavesTheCompositorUp) {
    const std::string output = out.at("client-output");
    testing::RealClient client({VELMORA_TREE_CLIENT, "3"}, compositor.client_environment(), output);
    ASSERT_TRUE(client.started());
    std::set<std::string> open;
    auto read = [&](const std::string& line) {
        const auto id = testing::field_of(line, "app_id");
        if (testing::type_of(line) == "popup_placed" || testing::type_of(line) == "app_appeared") open.insert(id);
        if (testing::type_of(line) == "app_closed") open.erase(id);
    };
    while (client.running())
        if (auto line = page->line(std::chrono::milliseconds(50))) read(*line);
    // What the client left open closes once the desktop sees it gone, on its own time.
    for (const auto until = std::chrono::steady_clock::now() + velmora::testing::patience;
         !open.empty() && std::chrono::steady_clock::now() < until;)
        if (auto line = page->line(std::chrono::milliseconds(50))) read(*line);
    EXPECT_EQ(client.end(), 0) << client.output() << compositor.log().substr(0, 2000);
    EXPECT_TRUE(testing::has(client.output(), "orders 378")) << client.output();
    EXPECT_TRUE(compositor.running());
    EXPECT_TRUE(open.empty()) << *open.begin();
}

// A surface of no role and its subsurface are on no page: their buffers come back and their
// frame callbacks are answered all the same, so the client never stalls.
TEST_F(PopupsProgram, SurfacesOnNoPageHaveTheirBuffersReleasedAndCallbacksAnswered) {
    const std::string output = out.at("client-output");
    testing::RealClient client({VELMORA_TREE_CLIENT, "nowhere"}, compositor.client_environment(), output);
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(client.output_shows("answered")) << client.output() << compositor.log();
}

}  // namespace
}  // namespace velmora::compositor
