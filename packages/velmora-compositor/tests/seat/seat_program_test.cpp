// The seat through the whole compositor: a shell page forwards keys, pointer motion, buttons
// and scrolling, and picks the window with the keyboard; our input client writes down what
// reaches it, and the page reads what it is told (modifiers, cursors, focus, inhibitors).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/input_client.hpp"
#include "support/real_clients.hpp"
#include "support/running_compositor.hpp"
#include "velmora/wayland/seat.hpp"

namespace velmora::compositor {
namespace {

using testing::ChromePage;
using testing::line_of;
using testing::InputClient;
using testing::RunningCompositor;
using testing::TempFolder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* hello = R"({"type":"hello","protocol_version":1})";

std::string key(std::uint32_t code, bool pressed) {
    return R"({"type":"key","app_id":"","keycode":)" + std::to_string(code) +
           R"(,"pressed":)" + (pressed ? "true" : "false") + "}";
}
std::string motion(const std::string& app, double x, double y) {
    return R"({"type":"pointer_motion","app_id":")" + app + R"(","x":)" + std::to_string(x) +
           R"(,"y":)" + std::to_string(y) + R"(,"moved":true})";
}
std::string button(std::uint32_t code, bool pressed) {
    return R"({"type":"pointer_button","app_id":"","button":)" + std::to_string(code) +
           R"(,"pressed":)" + (pressed ? "true" : "false") + "}";
}
std::string focus_app(const std::string& app) { return R"({"type":"focus_app","app_id":")" + app + R"("})"; }

// The lines through the first that starts with `start`, however late it comes, then every
// further one until none comes for `quiet`.
std::vector<std::string> through_then_quiet(InputClient& client, const std::string& start,
                                            std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    auto lines = client.lines_through(start);
    for (auto& rest : client.lines_until_quiet(quiet)) lines.push_back(std::move(rest));
    return lines;
}

// A key line without its time stamp.
std::vector<std::string> untimed(std::vector<std::string> lines) {
    for (std::string& line : lines)
        if (line.rfind("key ", 0) == 0) line = line.substr(0, line.rfind(' '));
    return lines;
}

class SeatProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(up) << compositor.log();
        ASSERT_TRUE(page.valid());
        page.say(hello);
        ASSERT_FALSE(page.greeting().empty()) << compositor.log();
    }

    // A client window, announced to the page as `id`.
    std::unique_ptr<InputClient> window(const std::string& id, std::vector<std::string> options = {}) {
        auto client = std::make_unique<InputClient>(compositor.client_environment(), std::move(options));
        EXPECT_TRUE(client->started());
        const auto appeared = line_of(page, "app_appeared");
        EXPECT_TRUE(appeared) << compositor.log();
        if (appeared) {
            EXPECT_THAT(*appeared, HasSubstr(R"("app_id":")" + id + '"'));
        }
        EXPECT_FALSE(client->lines_through("drawn").empty());
        return client;
    }

    // The display name the chrome's own clients connect to.
    std::string chrome_display() const {
        const std::string marker = "the chrome connects here (WAYLAND_DISPLAY) display=\"";
        const std::string log = compositor.log();
        const auto at = log.find(marker);
        if (at == std::string::npos) return {};
        return log.substr(at + marker.size(), log.find('"', at + marker.size()) - at - marker.size());
    }

    TempFolder folder;
    RunningCompositor compositor{folder};
    // Started before the page connects.
    bool up = compositor.start({}) > 0 && compositor.published();
    ChromePage page{compositor.chrome_socket()};
};

TEST_F(SeatProgram, KeysReachTheFocusedWindowWithTheirModifiersAndThePageHearsTheModifiers) {
    InputClient chrome(compositor.client_environment(chrome_display()), {});
    ASSERT_FALSE(chrome.lines_through("keyboard enter").empty()) << "the chrome's toplevel gets the keyboard";
    auto app = window("app-1");

    page.say(focus_app("app-1"));
    EXPECT_FALSE(chrome.lines_through("keyboard leave").empty());
    const auto entered = app->lines_through("configure");
    EXPECT_THAT(entered, Contains("keyboard enter []")) << compositor.log();
    EXPECT_EQ(entered.back(), "configure [4]") << "the focused window is activated";

    for (const auto& [code, pressed] : std::vector<std::pair<int, bool>>{{42, true}, {30, true}, {30, false}, {42, false}})
        page.say(key(code, pressed));
    // A release of a key that is not held reaches nobody.
    page.say(key(30, false));
    EXPECT_THAT(untimed(through_then_quiet(*app, "modifiers 0 0 0 0")),
                ElementsAre("key 42 1", "modifiers 1 0 0 0", "key 30 1", "key 30 0", "key 42 0", "modifiers 0 0 0 0"));
    const auto shifted = line_of(page, "modifiers");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(*shifted, R"({"type":"modifiers","alt":false,"ctrl":false,"shift":true,"logo":false})");
    const auto released = line_of(page, "modifiers");
    ASSERT_TRUE(released);
    EXPECT_EQ(*released, R"({"type":"modifiers","alt":false,"ctrl":false,"shift":false,"logo":false})");
    EXPECT_FALSE(line_of(page, "modifiers", std::chrono::seconds(1))) << "two messages, no more";

    // Keys still down when a shell says hello are let go in the client.
    page.say(key(29, true));
    ASSERT_FALSE(app->lines_through("modifiers 4").empty());
    ChromePage reloaded(compositor.chrome_socket());
    reloaded.say(hello);
    EXPECT_THAT(untimed(through_then_quiet(*app, "modifiers 0 0 0 0")), ElementsAre("key 29 0", "modifiers 0 0 0 0"));

    // Back to the chrome: the window loses the keyboard and its activated state.
    page.say(R"({"type":"focus_chrome"})");
    EXPECT_THAT(through_then_quiet(*app, "configure"), ElementsAre("keyboard leave", "configure []"));
    EXPECT_FALSE(chrome.lines_through("keyboard enter").empty());
}

// A page's keys are held as the EIS path's are: only keys of the keymap, each once. A run of
// refusals is told once, and counted when a key of the keymap is pressed again.
TEST_F(SeatProgram, KeysTheKeymapLacksAreRefusedAndAHeldKeyIsHeldOnce) {
    auto app = window("app-1");
    // No evdev keymap has a key past the last Linux input code, 767.
    for (const std::uint32_t code : {30u, 30u, 768u, 785000u}) page.say(key(code, true));
    page.say(focus_app("app-1"));
    EXPECT_THAT(app->lines_through("configure"), Contains("keyboard enter [30]")) << compositor.log();
    page.say(key(768, false));
    page.say(key(30, false));
    EXPECT_THAT(untimed(through_then_quiet(*app, "key 30 0")), ElementsAre("key 30 0"));
    // Releases leave the run as it is; a thousand more presses join it.
    for (int press = 0; press < 1000; ++press) page.say(key(769, true));
    page.say(key(31, true));
    page.say(key(31, false));
    EXPECT_THAT(untimed(through_then_quiet(*app, "key 31 0")), ElementsAre("key 31 1", "key 31 0"));
    EXPECT_TRUE(compositor.log_shows("key presses the keymap has no key for were refused in a row refused=1002"))
        << compositor.log();
    const std::string log = compositor.log();
    EXPECT_EQ(testing::occurrences(log, "a key press the keymap has no key for was refused"), 1u) << log;
    EXPECT_NE(log.find("a key press the keymap has no key for was refused keycode=768"), std::string::npos) << log;
}

// A page that agrees while a key is down and a window hidden hears the keys let go before the
// window is shown again: the catch-up starts from a seat with nothing held.
TEST_F(SeatProgram, AShellThatAgreesHearsTheKeysLetGoBeforeHiddenWindowsComeBack) {
    auto app = window("app-1");
    page.say(focus_app("app-1"));
    ASSERT_FALSE(app->lines_through("configure").empty());
    page.say(key(29, true));
    ASSERT_FALSE(app->lines_through("modifiers 4").empty()) << compositor.log();
    ASSERT_TRUE(line_of(page, "modifiers")) << compositor.log();
    page.say(R"({"type":"set_app_bounds","app_id":"app-1","position":[10,10],"size":[0,300]})");
    ASSERT_TRUE(line_of(page, "app_suspended")) << compositor.log();
    ASSERT_FALSE(app->lines_through("configure").empty()) << "hidden";

    ChromePage reloaded(compositor.chrome_socket());
    reloaded.say(hello);
    std::vector<std::string> types;
    for (const std::string& line : page.lines_through("locked")) types.push_back(testing::type_of(line));
    const auto released = std::find(types.begin(), types.end(), "modifiers");
    const auto shown = std::find(types.begin(), types.end(), "app_suspended");
    ASSERT_NE(released, types.end()) << compositor.log();
    ASSERT_NE(shown, types.end()) << compositor.log();
    EXPECT_LT(released, shown);
    EXPECT_THAT(untimed(through_then_quiet(*app, "modifiers 0 0 0 0")),
                ElementsAre("key 29 0", "modifiers 0 0 0 0", "configure [4]"));
}

TEST_F(SeatProgram, TheChromeTakesTheKeyboardBackWhenAnyWindowGoes) {
    InputClient chrome(compositor.client_environment(chrome_display()), {});
    ASSERT_FALSE(chrome.lines_through("keyboard enter").empty());
    auto kept = window("app-1");
    auto gone = window("app-2");
    page.say(focus_app("app-1"));
    ASSERT_FALSE(kept->lines_through("configure [4]").empty()) << compositor.log();
    const auto focused = line_of(page, "focus_changed");
    ASSERT_TRUE(focused);
    EXPECT_THAT(*focused, HasSubstr(R"("app_id":"app-1")"));

    gone.reset();
    EXPECT_THAT(through_then_quiet(*kept, "configure", std::chrono::seconds(1)),
                ElementsAre("keyboard leave", "configure []"));
    EXPECT_FALSE(chrome.lines_through("keyboard enter").empty());
    const auto unfocused = line_of(page, "focus_changed");
    ASSERT_TRUE(unfocused);
    EXPECT_EQ(*unfocused, R"({"type":"focus_changed","app_id":null})");
}

TEST_F(SeatProgram, AnOpenMenuKeepsTheKeyboardWhileItsWindowIsFocusedAndClosesForAnother) {
    auto a = window("app-1", {"--menu"});
    auto b = window("app-2");
    page.say(focus_app("app-1"));
    ASSERT_FALSE(a->lines_through("configure [4]").empty()) << compositor.log();
    page.say(motion("app-1", 5, 5));
    page.say(button(272, true));
    ASSERT_FALSE(a->lines_through("keyboard enter menu").empty()) << compositor.log();
    page.say(button(272, false));
    // The release's own lines, waited for: a quiet spell can come before them on a loaded machine.
    ASSERT_FALSE(a->lines_through("button 272 0").empty()) << compositor.log();
    ASSERT_FALSE(a->lines_through("frame").empty()) << compositor.log();

    page.say(focus_app("app-1"));
    EXPECT_THAT(a->lines_until_quiet(), ElementsAre()) << "the menu keeps the keyboard";
    page.say(focus_app("app-2"));
    EXPECT_THAT(through_then_quiet(*a, "configure"), ElementsAre("popup_done", "keyboard leave", "configure []"));
    EXPECT_THAT(b->lines_through("configure"), ElementsAre("keyboard enter []", "modifiers 0 0 0 0", "configure [4]"));
}

TEST_F(SeatProgram, PointerInputReachesTheWindowUnderItAndLostPressesAreReleasedFirst) {
    // One inhibitor made before its surface was a window, one after the window was told.
    const auto inhibits = [&](const std::string& id) {
        const auto told = line_of(page, "app_inhibits_shortcuts");
        ASSERT_TRUE(told) << compositor.log();
        EXPECT_EQ(*told, R"({"type":"app_inhibits_shortcuts","app_id":")" + id + R"(","inhibits":true})");
    };
    auto a = window("app-1", {"--geometry", "10", "20", "--shape", "4", "--inhibit-early"});
    inhibits("app-1");
    auto b = window("app-2", {"--inhibit"});
    inhibits("app-2");
    EXPECT_THAT(b->lines_through("inhibitor"), Contains("inhibitor active"));

    // The shell's position counts from the window geometry.
    page.say(motion("app-1", 5, 5));
    EXPECT_THAT(a->lines_through("frame"), ElementsAre("pointer enter 15 25", "frame"));
    const auto cursor = line_of(page, "app_cursor");
    ASSERT_TRUE(cursor) << compositor.log();
    EXPECT_EQ(*cursor, R"({"type":"app_cursor","app_id":"app-1","cursor":"pointer"})");

    page.say(R"({"type":"pointer_axis","app_id":"","dx":0,"dy":15,"v120_x":0,"v120_y":120})");
    EXPECT_THAT(a->lines_through("frame"), ElementsAre("axis_source 0", "axis_value120 0 120", "axis 0 15", "frame"));

    // Pressed in A, released where the shell did not see it, pressed again in B.
    page.say(button(272, true));
    page.say(R"({"type":"pointer_leave","app_id":""})");
    page.say(motion("app-2", 5, 5));
    EXPECT_THAT(through_then_quiet(*a, "button 272 1"), Contains("button 272 1"));
    page.say(button(272, true));
    const auto a_lines = through_then_quiet(*a, "frame");
    EXPECT_THAT(a_lines, ElementsAre("button 272 0", "pointer leave", "frame")) << compositor.log();
    const auto b_lines = through_then_quiet(*b, "button 272 1");
    ASSERT_FALSE(b_lines.empty());
    EXPECT_EQ(b_lines.front(), "pointer enter 5 5");
    EXPECT_EQ(b_lines.back(), "frame");
    EXPECT_THAT(b_lines, Contains("button 272 1"));
    EXPECT_THAT(b_lines, Not(Contains("button 272 0")));
    const auto reset = line_of(page, "app_cursor");
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, R"({"type":"app_cursor","app_id":"app-2","cursor":"default"})");

    page.say(R"({"type":"pointer_leave","app_id":""})");
    page.say(button(272, false));
    EXPECT_THAT(through_then_quiet(*b, "pointer leave"), ElementsAre("motion 0 0", "frame", "button 272 0", "pointer leave", "frame"))
        << "the press keeps the pointer until its release, which leaves it in no window";
}

// The window under the pointer closes: no cursor message names it from then on.
TEST_F(SeatProgram, AClosedWindowIsNoLongerTheOneUnderThePointer) {
    auto a = window("app-1", {"--shape", "4"});
    page.say(motion("app-1", 5, 5));
    ASSERT_TRUE(line_of(page, "app_cursor")) << compositor.log();
    a.reset();
    ASSERT_TRUE(line_of(page, "app_closed")) << compositor.log();
    for (const std::string& line : page.lines_until_quiet())
        EXPECT_FALSE(testing::type_of(line) == "app_cursor" && testing::has(line, R"("app-1")")) << line;
    page.say(R"({"type":"pointer_button","app_id":"","button":272,"pressed":true})");
    for (const std::string& line : page.lines_until_quiet())
        EXPECT_FALSE(testing::type_of(line) == "app_cursor" && testing::has(line, R"("app-1")")) << line;
    EXPECT_TRUE(compositor.running());
}

// A keymap of 2000 keys lets a page hold more keys than one keyboard enter can name: the
// seat stops short of that, so the window still gets its enter and all that follows.
TEST(WideKeymapSeatProgram, TheKeysHeldNeverOutgrowTheEnterThatNamesThem) {
    TempFolder folder;
    const std::string xkb = folder.at("home") + "/.config/xkb";
    std::filesystem::create_directories(xkb + "/rules");
    std::filesystem::create_directories(xkb + "/keycodes");
    testing::put(xkb + "/rules/wide",
                 "! model = keycodes\n  * = wide\n\n! model = types\n  * = complete\n\n"
                 "! model = compat\n  * = complete\n\n! layout = symbols\n  * = pc+%l\n");
    testing::put(xkb + "/keycodes/wide", "xkb_keycodes \"wide\" {\n  include \"evdev\"\n  <WIDE> = 2008;\n};\n");
    const std::string config = folder.at("config.json");
    testing::put(config, R"({"input":{"keyboard":{"xkb_rules":"wide"}}})");
    RunningCompositor compositor(folder);
    ASSERT_GT(compositor.start({"--config", config}), 0);
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.say(hello);
    ASSERT_FALSE(page.greeting().empty()) << compositor.log();
    InputClient app(compositor.client_environment(), {});
    ASSERT_TRUE(line_of(page, "app_appeared")) << compositor.log();
    ASSERT_FALSE(app.lines_through("drawn").empty());

    // Keys of the wide keymap that type nothing, so no modifier changes on the way.
    constexpr std::uint32_t first = 800, count = 1100;
    for (std::uint32_t code = first; code < first + count; ++code) page.say(key(code, true));
    page.say(focus_app("app-1"));
    const auto entered = app.lines_through("configure");
    const auto enter = std::find_if(entered.begin(), entered.end(),
                                    [](const std::string& line) { return line.rfind("keyboard enter [", 0) == 0; });
    ASSERT_NE(enter, entered.end()) << compositor.log();
    std::string held;
    for (std::uint32_t code = first; code < first + wayland::most_held_keys; ++code)
        held += (held.empty() ? "" : ",") + std::to_string(code);
    EXPECT_EQ(*enter, "keyboard enter [" + held + "]");
    EXPECT_TRUE(compositor.log_shows("a further press was refused keycode=" + std::to_string(first + wayland::most_held_keys)))
        << compositor.log();

    // A full seat takes a press again once a key comes up.
    page.say(key(30, true));
    page.say(key(first, false));
    page.say(key(30, true));
    page.say(motion("app-1", 5, 5));
    EXPECT_THAT(untimed(through_then_quiet(app, "pointer enter")),
                ElementsAre("key " + std::to_string(first) + " 0", "key 30 1", "pointer enter 5 5", "frame"));
    EXPECT_TRUE(compositor.running());
}

}  // namespace
}  // namespace velmora::compositor
