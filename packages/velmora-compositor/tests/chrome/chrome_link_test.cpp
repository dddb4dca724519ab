// The shell link of the running compositor, as pages of our own see it on the chrome socket.
#include <gtest/gtest.h>
#include <wayland-client.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/process_usage.hpp"
#include "support/running_compositor.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;
using testing::type_of;
using Lines = std::vector<std::string>;

constexpr const char* hello = R"({"type":"hello","protocol_version":1})";

class ChromeLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        compositor_.start({});
        ASSERT_TRUE(compositor_.published()) << compositor_.log();
    }
    // A page that said hello and heard its greeting.
    std::unique_ptr<ChromePage> shell() {
        auto page = std::make_unique<ChromePage>(compositor_.chrome_socket());
        EXPECT_TRUE(page->valid());
        page->say(hello);
        EXPECT_FALSE(page->greeting().empty()) << compositor_.log();
        return page;
    }

    TempFolder folder_;
    RunningCompositor compositor_{folder_};
};

std::vector<std::string> types(const Lines& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(type_of(line));
    return out;
}

TEST_F(ChromeLinkTest, AShellIsGreetedWithTheDesktopInItsOrder) {
    ChromePage page(compositor_.chrome_socket());
    page.say(hello);
    Lines greeting = page.greeting();
    for (auto& rest : page.lines_until_quiet()) greeting.push_back(std::move(rest));
    const auto told = types(greeting);
    ASSERT_GE(told.size(), 5u);
    EXPECT_EQ(Lines(told.begin(), told.begin() + 5),
              (Lines{"welcome", "displays", "theme", "windows_theme", "appearance"}));
    // Whatever else the model holds follows in this order, then the loop's catch-up.
    const Lines optional = {"keymap",          "shell_config",  "extensions", "tray",  "notifications",
                            "portal_requests", "focus_changed", "clipboard",  "locked"};
    auto at = optional.begin();
    for (auto told_type = told.begin() + 5; told_type != told.end(); ++told_type) {
        at = std::find(at, optional.end(), *told_type);
        ASSERT_NE(at, optional.end()) << *told_type << " out of place";
    }
    EXPECT_NE(std::find(told.begin(), told.end(), "portal_requests"), told.end());
    EXPECT_EQ(told.back(), "locked");
    EXPECT_TRUE(compositor_.log_shows("a request reaches the loop request=chrome_agreed"));
}

TEST_F(ChromeLinkTest, ShellsHearTheSameBroadcastsAndOtherConnectionsOnlyTheirAnswers) {
    auto first = shell();
    auto second = shell();
    ChromePage app(compositor_.chrome_socket());
    app.say(R"({"type":"app_hello","protocol_version":1})");
    EXPECT_EQ(app.line(), R"({"type":"welcome","protocol_version":1})");
    ChromePage neutral(compositor_.chrome_socket());
    // The second shell's agreement brought every shell up to date.
    EXPECT_EQ(types(first->greeting()), (Lines{"focus_changed", "clipboard", "locked"}));

    for (const char* theme : {"light", "dark", "light"})
        first->say(std::string(R"({"type":"set_theme","theme":")") + theme + R"("})");
    // Each theme may bring its appearance right after it, in the same broadcast.
    const auto through_the_themes = [](ChromePage& shell) {
        Lines heard;
        for (int themes = 0; themes < 3; ++themes) {
            const Lines through = shell.lines_through("theme");
            if (through.empty()) return heard;
            heard.insert(heard.end(), through.begin(), through.end());
        }
        for (auto& rest : shell.lines_until_quiet()) heard.push_back(std::move(rest));
        return heard;
    };
    Lines heard = through_the_themes(*first);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), R"({"type":"theme","theme":"dark"})"), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), R"({"type":"theme","theme":"light"})"), 2);
    Lines second_heard = through_the_themes(*second);
    // What came after either went quiet (the windows' theme has a deadline of its own) came to
    // both: read on until both are quiet at once.
    for (;;) {
        Lines first_late = first->lines_until_quiet(), second_late = second->lines_until_quiet();
        if (first_late.empty() && second_late.empty()) break;
        heard.insert(heard.end(), first_late.begin(), first_late.end());
        second_heard.insert(second_heard.end(), second_late.begin(), second_late.end());
    }
    EXPECT_EQ(second_heard, heard);
    EXPECT_TRUE(app.lines_until_quiet().empty());
    EXPECT_TRUE(neutral.lines_until_quiet().empty());

    // A connection that said neither is answered on its own connection.
    neutral.say(R"({"type":"system_request","id":5,"request":{"call":"stat","path":"/"}})");
    const auto answer = neutral.line();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with(R"({"type":"system_reply","id":5,)")) << *answer;
    // The shells hear nothing of it; only the theme turnover's end, a second after the
    // themes, may reach them meanwhile.
    for (const std::string& line : first->lines_until_quiet()) EXPECT_EQ(type_of(line), "windows_theme") << line;
}

TEST_F(ChromeLinkTest, AnAppPageMayUseFilesProcessesAndDbusOnly) {
    ChromePage app(compositor_.chrome_socket());
    app.say(R"({"type":"app_hello","protocol_version":1})");
    ASSERT_EQ(app.line(), R"({"type":"welcome","protocol_version":1})");

    app.say(R"({"type":"system_request","id":7,"request":{"call":"screenshot"}})");
    EXPECT_EQ(app.line(), R"({"type":"system_reply","id":7,"reply":{"kind":"failed","error":)"
                          R"({"kind":"permission_denied","message":"an app may use files, processes and D-Bus only"}}})");
    app.say(R"({"type":"focus_chrome"})");
    EXPECT_TRUE(compositor_.log_shows("an app sent a message only a shell may send; dropped"));
    app.say(R"({"type":"system_request","id":8,"request":{"call":"read_file","path":"notes.txt"}})");
    const auto answer = app.line();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with(R"({"type":"system_reply","id":8,)")) << *answer;
    EXPECT_EQ(answer->find("permission_denied"), std::string::npos) << *answer;
}

TEST_F(ChromeLinkTest, AShellsScreenshotWithoutAnEngineFailsWithTheLoopsReason) {
    auto page = shell();
    const std::string file = folder_.at("desk.png");
    page->say(R"({"type":"system_request","id":3,"request":{"call":"screenshot","file":")" + file + R"("}})");
    const auto lines = page->lines_through("system_reply", std::chrono::seconds(20));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"({"type":"system_reply","id":3,"reply":{"kind":"failed","error":)"
                            R"({"kind":"other","message":"the desk could not be shot: no engine is connected to )"
                            R"(capture the desktop"}}})");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// With the test pattern capturing the displays, the shell's screenshot is saved: a PNG of the
// whole desk lands at the named path.
TEST(ChromeLinkScreenshot, AShellsScreenshotIsSavedWhereItAsks) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({}, {"VELMORA_CAST_TEST_PATTERN="});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    page.say(hello);
    ASSERT_FALSE(page.greeting().empty()) << compositor.log();
    const std::string file = folder.at("desk.png");
    page.say(R"({"type":"system_request","id":4,"request":{"call":"screenshot","file":")" + file + R"("}})");
    const auto lines = page.lines_through("system_reply", std::chrono::seconds(20));
    ASSERT_FALSE(lines.empty()) << compositor.log();
    EXPECT_NE(lines.back().find(R"("id":4,"reply":{"kind":"saved")"), std::string::npos) << lines.back();
    const auto checked = testing::run_program({"pngcheck", file}, {});
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(ChromeLinkTest, PixelRatiosAndDesktopSizesReachTheLoopAsWholeNumbers) {
    auto page = shell();
    // max_scale is 2 without a configuration.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0.5", "1"}, {"1.0", "1"}, {"1.25", "2"}, {"2.0", "2"}, {"3.7", "2"}};
    for (const auto& [ratio, scale] : cases) {
        page->say(R"({"type":"set_device_pixel_ratio","ratio":)" + ratio + "}");
        EXPECT_TRUE(compositor_.log_shows("the shell's device pixel ratio ratio=" + ratio + " scale=" + scale))
            << ratio;
    }
    page->say(R"({"type":"set_desktop_size","size":[1919.5,1080.4]})");
    EXPECT_TRUE(compositor_.log_shows("the shell's desktop size width=1920 height=1080"));
}

TEST_F(ChromeLinkTest, AnUnparseableLineIsLoggedWithoutItsText) {
    auto page = shell();
    page->say(R"({"type":"unlock","passphrase":"hunter2")");
    page->say(R"({"type":"spawn","command":"hunter3"})");
    page->say(R"({"type":"hunter4"})");
    page->say("");
    EXPECT_TRUE(compositor_.log_shows("unparseable chrome message err=EOF while parsing an object at line 1 column 39 "
                                      "length=39"));
    EXPECT_TRUE(compositor_.log_shows("unparseable chrome message err=invalid type, expected a sequence length=36"));
    EXPECT_TRUE(compositor_.log_shows("unparseable chrome message err=unknown variant, expected one of `hello`"));
    EXPECT_TRUE(compositor_.log_shows("unparseable chrome message err=EOF while parsing a value at line 1 column 0 "
                                      "length=0"));
    EXPECT_EQ(compositor_.log().find("hunter"), std::string::npos) << compositor_.log();
    // An error found in values already read has no place in the line, and names none.
    EXPECT_EQ(compositor_.log().find("line=0"), std::string::npos) << compositor_.log();
    // The connection stays.
    page->say(R"({"type":"set_theme","theme":"light"})");
    EXPECT_EQ(page->line(), R"({"type":"theme","theme":"light"})");
}

TEST_F(ChromeLinkTest, OnlyThisUserReachesTheSocket) {
    struct stat status {};
    ASSERT_EQ(::stat(compositor_.chrome_socket().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    if (::geteuid() != 0) GTEST_SKIP() << "a page of another user needs root to be started";

    // Past the file's mode, the peer's credentials still keep another user out.
    ::chmod(folder_.path().c_str(), 0711);
    ::chmod(compositor_.chrome_socket().c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ChromePage page(compositor_.chrome_socket());
        if (!page.valid()) ::_exit(3);
        page.say(hello);
        ::_exit(page.line(5s) ? 1 : (page.ends_within(5s) ? 0 : 4));
    }
    int status_code = 0;
    ASSERT_EQ(::waitpid(child, &status_code, 0), child);
    ASSERT_TRUE(WIFEXITED(status_code));
    EXPECT_EQ(WEXITSTATUS(status_code), 0);
    EXPECT_TRUE(compositor_.log_shows("a chrome client of another user was refused uid=65534"));
}

TEST_F(ChromeLinkTest, AnOverlongLineEndsOnlyItsConnection) {
    auto page = shell();
    ChromePage flood(compositor_.chrome_socket());
    std::thread writing([&flood] { flood.send(std::string(17u << 20, 'a')); });
    EXPECT_TRUE(flood.ends_within(30s));
    writing.join();
    EXPECT_TRUE(compositor_.log_shows("a chrome line ran past its limit; the connection ends"));
    page->say(R"({"type":"set_theme","theme":"light"})");
    EXPECT_EQ(page->line(), R"({"type":"theme","theme":"light"})");
}

// Each page has a queue of its own: one that stops reading never sets the pace of another, not
// even for the send time-out, and is let go once it is that far behind.
TEST_F(ChromeLinkTest, APageThatStopsReadingHoldsNoOtherPageUp) {
    auto stalled = shell();  // never reads again
    auto page = shell();
    // Enough lines to fill the stalled page's socket even when they go out in large writes.
    constexpr int changes = 12000;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::thread reading([&] {
        while (static_cast<int>(arrivals.size()) < changes) {
            if (!page->line(20s)) return;
            arrivals.push_back(std::chrono::steady_clock::now());
        }
    });
    for (int i = 0; i < changes; ++i)
        page->say(std::string(R"({"type":"set_theme","theme":")") + (i % 2 == 0 ? "light" : "dark") + R"("})");
    reading.join();

    ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(changes));
    std::chrono::steady_clock::duration longest{};
    for (std::size_t i = 1; i < arrivals.size(); ++i) longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
    EXPECT_LT(longest, 1500ms);  // well below the 2 s time-out, with room for a slow machine
    // The stalled page was let go: past what its socket held it waited out the time-out, and its
    // connection ends (one that read again in time would have been kept).
    EXPECT_TRUE(stalled->hangs_up_within(30s)) << compositor_.log();
}

// Ten pages that stop reading while lines pour out: a new page's hello is still answered at
// once, its welcome first, and the stalled pages are let go.
TEST_F(ChromeLinkTest, PagesThatStopReadingHoldUpNoOtherPage) {
    std::vector<std::unique_ptr<ChromePage>> stalled;
    for (int i = 0; i < 10; ++i) stalled.push_back(shell());
    auto page = shell();
    // Enough lines to fill the stalled pages' sockets even when they go out in large writes.
    constexpr int changes = 12000;
    int heard = 0;
    std::thread reading([&] {
        while (heard < changes && page->line(20s)) ++heard;
    });
    for (int i = 0; i < changes; ++i)
        page->say(std::string(R"({"type":"set_theme","theme":")") + (i % 2 == 0 ? "light" : "dark") + R"("})");

    const auto asked = std::chrono::steady_clock::now();
    ChromePage late(compositor_.chrome_socket());
    late.say(hello);
    const Lines greeting = late.greeting();
    const auto took = std::chrono::steady_clock::now() - asked;
    reading.join();
    ASSERT_FALSE(greeting.empty()) << compositor_.log();
    EXPECT_EQ(type_of(greeting.front()), "welcome") << greeting.front();
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(heard, changes);
    for (auto& each : stalled) EXPECT_TRUE(each->hangs_up_within(30s)) << compositor_.log();
}

// Lines the reader handles itself and lines it hands the loop, sent in one burst larger than
// one read, take effect in the order they were sent.
TEST_F(ChromeLinkTest, APagesLinesAreCarriedOutInTheirOrder) {
    auto page = shell();
    constexpr int pairs = 150;
    std::string burst;
    for (int i = 0; i < pairs; ++i) {
        burst += R"({"type":"nope","n":")" + std::string(static_cast<std::size_t>(i), 'x') + "\"}\n";
        burst += R"({"type":"set_desktop_size","size":[)" + std::to_string(1000 + i) + ",700]}\n";
    }
    ASSERT_GT(burst.size(), 8192u);
    ASSERT_TRUE(page->send(burst));
    const auto last = "the shell's desktop size width=" + std::to_string(1000 + pairs - 1) + " ";
    ASSERT_TRUE(compositor_.log_shows(last)) << compositor_.log();
    const std::string log = compositor_.log();
    // The reader warns of a line before it hands the loop the next, while the loop may still be
    // busy with earlier ones: each kind keeps its order, and each size follows the warning before it.
    std::size_t warned = 0;
    std::size_t sized = 0;
    for (int i = 0; i < pairs; ++i) {
        warned = log.find("length=" + std::to_string(22 + i) + "\n", warned);
        ASSERT_NE(warned, std::string::npos) << i;
        sized = log.find("the shell's desktop size width=" + std::to_string(1000 + i) + " ", std::max(sized, warned));
        ASSERT_NE(sized, std::string::npos) << i;
    }
}

// A page's long lines cost that page alone: a client's round trips while they are read and
// carried out stay near those taken before, a request too long for the loop is refused, the log
// quotes none of them whole, and what they took is given back once they are handled.
TEST_F(ChromeLinkTest, LongLinesCostOnlyTheirOwnPage) {
    wl_display* display = wl_display_connect((compositor_.runtime_dir() + "/wayland-1").c_str());
    ASSERT_NE(display, nullptr);
    const auto longest_trip = [display](const std::function<bool()>& enough) {
        std::chrono::steady_clock::duration longest{};
        while (!enough()) {
            const auto start = std::chrono::steady_clock::now();
            if (wl_display_roundtrip(display) < 0) break;
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
            std::this_thread::sleep_for(2ms);
        }
        return longest;
    };
    int trips = 0;
    const auto idle = longest_trip([&trips] { return ++trips > 50; });
    const std::uint64_t before = testing::resident_bytes(compositor_.pid());

    constexpr std::size_t size = std::size_t{4} << 20;
    const auto filled = [](std::string line, const std::string& each, const std::string& tail) {
        while (line.size() + each.size() + tail.size() < size) line += each;
        line.pop_back();
        return line + tail + "\n";
    };
    const std::string lines = filled(R"({"type":"dismiss_notifications","ids":[)", "1234567,", "]}") +
                              filled(R"({"type":"spawn","command":[)", R"("x",)", "]}") +
                              R"({"type":"close_app","app_id":")" + std::string(size, 'a') + "\"}\n" +
                              filled(R"({"type":"nope","n":[)", "1234567,", "]}") +
                              R"({"type":"system_request","id":1,"request":{"call":"stat","path":"/"}})" "\n";
    // Says no hello: it hears only its own answers.
    ChromePage flood(compositor_.chrome_socket());
    std::atomic<bool> answered{false};
    std::thread sending([&] {
        flood.send(lines);
        answered = flood.line().has_value();
    });
    const auto flooded = longest_trip([&answered] { return answered.load(); });
    sending.join();
    wl_display_disconnect(display);
    ASSERT_TRUE(answered.load()) << compositor_.log();

    EXPECT_LT(flooded, 20 * idle + 500ms);
    for (const char* request : {"dismiss_notifications", "spawn", "close_app"}) {
        EXPECT_TRUE(compositor_.log_shows("a page's request is too long for the desktop to carry out; dropped request=" +
                                          std::string(request) + " length="))
            << request;
    }
    const std::string log = compositor_.log();
    std::size_t longest_line = 0;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        longest_line = std::max(longest_line, end - at);
        at = end + 1;
    }
    EXPECT_LT(longest_line, 8192u);
#ifndef VELMORA_SANITIZED
    // A sanitizer holds freed memory back on purpose.
    EXPECT_LT(testing::resident_bytes(compositor_.pid()), before + (std::uint64_t{32} << 20));
#else
    (void)before;
#endif
}

// A page that floods lines the loop carries out does not keep the loop from another page.
TEST_F(ChromeLinkTest, APageFloodingInputHoldsNoOtherPageUp) {
    ChromePage flood(compositor_.chrome_socket());
    ASSERT_TRUE(flood.valid());
    std::atomic<bool> flooding{true};
    std::thread writing([&] {
        std::string lines;
        for (int i = 0; i < 100; ++i) lines += R"({"type":"activity"})" "\n";
        while (flooding.load() && flood.send(lines)) {
        }
    });
    auto page = shell();
    page->say(R"({"type":"set_desktop_size","size":[1234,700]})");
    EXPECT_TRUE(compositor_.log_shows("the shell's desktop size width=1234 height=700")) << compositor_.log();
    flooding = false;
    writing.join();
}

// Traced, a line that does not parse says what was wrong and where, and still never what it was.
TEST(ChromeLinkTrace, AnUnparseableLineIsTracedByItsErrorAndPlace) {
    TempFolder folder;
    RunningCompositor compositor(folder);
    compositor.start({}, {"VELMORA_LOG=trace"});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.say(hello);
    ASSERT_FALSE(page.greeting().empty()) << compositor.log();
    page.say(R"({"type":"unlock","passphrase":"hunter2")");
    EXPECT_TRUE(compositor.log_shows("chrome -> host chrome_msg=a line that did not parse, which is not printed "
                                     "err=EOF while parsing an object at line 1 column 39"))
        << compositor.log();
    EXPECT_EQ(compositor.log().find("hunter"), std::string::npos) << compositor.log();
}

}  // namespace
}  // namespace velmora::compositor
