#include "velmora/host/system/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "velmora/json/io.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::host {
namespace {

using namespace std::chrono_literals;
using R = protocol::SystemRequest;
using protocol::HostMessage;

// What the bridge wrote to its page, as compact JSON lines. The lines outlive the page: a
// waiter may still answer after a test ended.
class Page {
public:
    std::function<void(HostMessage)> reply() {
        return [state = state_](HostMessage message) {
            std::lock_guard hold(state->lock);
            state->lines.push_back(json::to_string(message));
            state->arrived.notify_all();
        };
    }
    // Waits until a line holds the text; the lines so far.
    std::vector<std::string> wait_for(const std::string& text) {
        std::unique_lock hold(state_->lock);
        state_->arrived.wait_for(hold, 20s, [&] {
            return std::any_of(state_->lines.begin(), state_->lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
        return state_->lines;
    }
    std::vector<std::string> lines() {
        std::lock_guard hold(state_->lock);
        return state_->lines;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

SystemHooks hooks_for(Page& page, const std::string& home) {
    SystemHooks hooks;
    hooks.reply = page.reply();
    hooks.home = home;
    hooks.shell_commands = std::make_shared<ShellCommands>();
    return hooks;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(System, AProcessTellsItsOutputAndItsEnd) {
    velmora::testing::TempFolder home;
    Page page;
    System system(hooks_for(page, home.path().string()));
    system.handle(4, R::Spawn{{"sh", "-c", "printf 'hi\\n'; exit 3"}, std::nullopt, {}, false});
    const auto lines = page.wait_for("system_end");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"j({"type":"system_reply","id":4,"reply":{"kind":"started"}})j");
    EXPECT_EQ(lines[1], R"j({"type":"system_event","id":4,"event":{"kind":"output","stream":"stdout","data":"aGkK"}})j");
    EXPECT_EQ(lines[2], R"j({"type":"system_end","id":4,"end":{"kind":"exited","code":3,"signal":null}})j");
    EXPECT_EQ(system.handle(4, R::Kill{protocol::Signal::Term}), SystemOutcome::Ended);
}

TEST(System, KillSignalsTheGroupAndInputReachesTheProcess) {
    velmora::testing::TempFolder home;
    Page page;
    System system(hooks_for(page, home.path().string()));
    system.handle(1, R::Spawn{{"sleep", "60"}, std::nullopt, {}, false});
    page.wait_for("started");
    EXPECT_EQ(system.handle(1, R::Unwatch{}), SystemOutcome::DoesNotFit);
    EXPECT_EQ(system.handle(1, R::Stdin{"aGkK"}), SystemOutcome::DoesNotFit);  // no input pipe
    system.handle(1, R::Kill{protocol::Signal::Term});
    auto lines = page.wait_for("system_end");
    EXPECT_TRUE(contains(lines, R"j({"type":"system_end","id":1,"end":{"kind":"exited","code":null,"signal":15}})j"));

    system.handle(2, R::Spawn{{"cat"}, std::string("."), {{"A", "1"}}, true});
    system.handle(2, R::Stdin{"aGkK"});
    system.handle(2, R::CloseStdin{});
    lines = page.wait_for(R"j("id":2,"end")j");
    EXPECT_TRUE(contains(lines, R"j({"type":"system_event","id":2,"event":{"kind":"output","stream":"stdout","data":"aGkK"}})j"));
}

TEST(System, BadSpawnsAndDuplicateIdsFail) {
    velmora::testing::TempFolder home;
    Page page;
    System system(hooks_for(page, home.path().string()));
    system.handle(1, R::Spawn{{}, std::nullopt, {}, false});
    system.handle(2, R::Spawn{{"velmora-no-such-program"}, std::nullopt, {}, false});
    system.handle(3, R::Spawn{{"sleep", "60"}, std::nullopt, {}, false});
    system.handle(3, R::ShellCommands{});
    const auto lines = page.wait_for("already running");
    EXPECT_TRUE(contains(lines, R"j({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"invalid_input","message":"an empty argv"}}})j"));
    EXPECT_TRUE(contains(lines, R"j({"type":"system_reply","id":2,"reply":{"kind":"failed","error":{"kind":"not_found","message":"No such file or directory (os error 2)"}}})j"));
    EXPECT_TRUE(contains(lines, R"j({"type":"system_reply","id":3,"reply":{"kind":"failed","error":{"kind":"invalid_input","message":"3 is already running"}}})j"));
}

TEST(System, ShellCommandsReachEverySubscriberUntilItLeaves) {
    velmora::testing::TempFolder home;
    Page one, two, sender;
    auto commands = std::make_shared<ShellCommands>();
    auto with = [&](Page& page) {
        auto hooks = hooks_for(page, home.path().string());
        hooks.shell_commands = commands;
        return hooks;
    };
    System first(with(one)), second(with(two)), launcher(with(sender));
    launcher.handle(1, R::SendShell{{"x"}});
    first.handle(5, R::ShellCommands{});
    second.handle(9, R::ShellCommands{});
    launcher.handle(2, R::SendShell{{"toggle", "launcher"}});
    EXPECT_TRUE(contains(one.lines(), R"j({"type":"system_event","id":5,"event":{"kind":"shell_command","command":["toggle","launcher"]}})j"));
    EXPECT_TRUE(contains(two.lines(), R"j({"type":"system_event","id":9,"event":{"kind":"shell_command","command":["toggle","launcher"]}})j"));
    first.handle(5, R::Unwatch{});
    EXPECT_EQ(first.handle(5, R::Unwatch{}), SystemOutcome::Ended);
    launcher.handle(3, R::SendShell{{"again"}});
    EXPECT_EQ(one.lines().back(), R"j({"type":"system_end","id":5,"end":{"kind":"stopped"}})j");
    EXPECT_TRUE(contains(two.lines(), R"j({"type":"system_event","id":9,"event":{"kind":"shell_command","command":["again"]}})j"));
    const auto sent = sender.lines();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], R"j({"type":"system_reply","id":1,"reply":{"kind":"failed","error":{"kind":"other","message":"no page of this desktop listens for commands; a shell hears them through bindKeys"}}})j");
    EXPECT_EQ(sent[1], R"j({"type":"system_reply","id":2,"reply":{"kind":"sent"}})j");
}

TEST(System, AStandingIdleWarningReachesPagesThatJoinDuringItAndNothingIsSaidTwice) {
    velmora::testing::TempFolder home;
    Page early, late;
    auto warnings = std::make_shared<IdleWarnings>();
    auto with = [&](Page& page) {
        auto hooks = hooks_for(page, home.path().string());
        hooks.idle_warnings = warnings;
        return hooks;
    };
    const auto idle_events = [](Page& page) {
        std::vector<std::string> found;
        for (const auto& line : page.lines())
            if (line.find("idle_warning") != std::string::npos) found.push_back(line);
        return found;
    };
    System first(with(early));
    first.handle(1, R::IdleWarnings{});
    warnings->warn(std::nullopt);  // nothing was pending: nothing to withdraw
    const auto blanks_at = std::chrono::steady_clock::now() + 60s;
    warnings->warn(blanks_at);
    warnings->warn(blanks_at);
    ASSERT_EQ(idle_events(early).size(), 1u);

    System second(with(late));
    second.handle(2, R::IdleWarnings{});
    const auto told = idle_events(late);
    ASSERT_EQ(told.size(), 1u);
    std::smatch ms;
    ASSERT_TRUE(std::regex_search(told[0], ms, std::regex(R"j("id":2,"event":\{"kind":"idle_warning","blanks_in_ms":(\d+)\})j")))
        << told[0];
    EXPECT_GT(std::stoull(ms[1].str()), 30'000u);
    EXPECT_LE(std::stoull(ms[1].str()), 60'000u);

    warnings->warn(std::nullopt);
    warnings->warn(std::nullopt);
    for (Page* page : {&early, &late}) {
        const auto events = idle_events(*page);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_NE(events[1].find(R"j("blanks_in_ms":null)j"), std::string::npos) << events[1];
    }
    // A page that joins with no warning standing hears nothing until the next one.
    Page later;
    System third(with(later));
    third.handle(3, R::IdleWarnings{});
    EXPECT_TRUE(idle_events(later).empty());
}

struct FileCase {
    R request;
    const char* answer;
};

TEST(System, FilesAreReadWrittenListedAndStated) {
    velmora::testing::TempFolder home;
    Page page;
    System system(hooks_for(page, home.path().string()));
    { std::ofstream(home.at("notes.txt")) << "hello"; }
    ::chmod(home.at("notes.txt").c_str(), 0640);
    std::filesystem::create_directory(home.at("dir"));
    std::filesystem::create_directory_symlink(home.at("dir"), home.at("link"));
    { std::ofstream(home.at("big")); }
    std::filesystem::resize_file(home.at("big"), read_file_cap + 1);
    ASSERT_EQ(::mkfifo(home.at("pipe").c_str(), 0600), 0);
    const FileCase cases[] = {
        {R::ReadFile{"notes.txt", 1, 3}, R"j({"kind":"read","data":"ZWxs"})j"},
        {R::ReadFile{"notes.txt", 9, std::nullopt}, R"j({"kind":"read","data":""})j"},
        {R::ReadFile{"notes.txt", 0, 0}, R"j({"kind":"read","data":""})j"},
        {R::ReadFile{"notes.txt", 1ull << 63, std::nullopt}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"Invalid argument (os error 22)"}})j"},
        {R::ReadFile{"notes.txt", 0, read_file_cap + 1}, R"j({"kind":"read","data":"aGVsbG8="})j"},
        {R::ReadFile{"big", 0, std::nullopt}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"the read would give more than 67108864 bytes, more than one reply carries; read the file in pieces with offset and length"}})j"},
        // Neither a FIFO with no writer nor a device that never ends holds the reading thread.
        {R::ReadFile{"pipe", 0, std::nullopt}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"not a regular file"}})j"},
        {R::ReadFile{"/dev/zero", 0, std::nullopt}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"not a regular file"}})j"},
        {R::ReadFile{"dir", 0, std::nullopt}, R"j({"kind":"failed","error":{"kind":"is_a_directory","message":"Is a directory (os error 21)"}})j"},
        {R::WriteFile{"bad", "abc", false}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"not standard padded base64"}})j"},
        // Nor does a write to one: it is refused at once, and no thread waits for a reader.
        {R::WriteFile{"pipe", "bmV3", false}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"not a regular file"}})j"},
        {R::WriteFile{"/dev/zero", "bmV3", false}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"not a regular file"}})j"},
        {R::WriteFile{"/", "", true}, R"j({"kind":"failed","error":{"kind":"invalid_input","message":"no file name"}})j"},
        {R::WriteFile{"missing/x", "", true}, R"j({"kind":"failed","error":{"kind":"not_found","message":"No such file or directory (os error 2)"}})j"},
        {R::ReadDir{"notes.txt"}, R"j({"kind":"failed","error":{"kind":"not_a_directory","message":"Not a directory (os error 20)"}})j"},
        {R::Stat{"link"}, nullptr},
        {R::Stat{"gone"}, R"j({"kind":"failed","error":{"kind":"not_found","message":"No such file or directory (os error 2)"}})j"},
    };
    std::uint32_t id = 100;
    for (const FileCase& c : cases) {
        system.handle(id, c.request);
        const std::string prefix = R"j({"type":"system_reply","id":)j" + std::to_string(id) + ",";
        const auto lines = page.wait_for(prefix);
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        ASSERT_NE(found, lines.end()) << id;
        if (c.answer != nullptr) {
            EXPECT_EQ(*found, prefix + R"j("reply":)j" + c.answer + "}") << id;
        } else {
            EXPECT_NE(found->find(R"j("file_type":"directory")j"), std::string::npos) << *found;
        }
        ++id;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 5);  // no temporary left

    system.handle(200, R::WriteFile{"notes.txt", "bmV3", true});
    page.wait_for(R"j("id":200)j");
    std::ifstream written(home.at("notes.txt"));
    std::string text((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(text, "new");
    struct stat status {};
    ::stat(home.at("notes.txt").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    system.handle(201, R::ReadDir{""});
    const auto lines = page.wait_for(R"j("id":201)j");
    EXPECT_NE(lines.back().find(R"j({"name":"link","file_type":"symlink"})j"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace velmora::host
