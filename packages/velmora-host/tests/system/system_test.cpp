/*
 * Tests System end to end. A handle(id, request) call returns an outcome at once, and the results
 * arrive through the reply hook as system_reply, system_event and system_end JSON lines. Page
 * records those lines in shared state, so late answers after a test ends are harmless. Tests cover
 * spawned processes: their output, ends, signals, input and the input bound. They also cover shell
 * commands and idle warnings, which several Systems share when given the same hooks object, and
 * file requests relative to the home folder.
 */
#include "velmora/host/system/system.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/host/codecs/base64.hpp"
#include "velmora/json/io.hpp"
#include "velmora/log.hpp"
#include "velmora/testing/eventually.hpp"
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
    // The lambda copies the shared state pointer, so the hook can still be called after the Page
    // is gone. notify_all wakes any wait_for that is pending.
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
        // Wakes on each new line and gives up after 20 seconds without failing, so callers must
        // check the lines they get back.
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
    // Kept behind a shared pointer so that the reply hook and the Page share one set of lines.
    struct State {
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each System gets its own ShellCommands unless a test replaces it, so unrelated Systems do not
// hear each other's commands.
SystemHooks hooks_for(Page& page, const std::string& home) {
    SystemHooks hooks;
    hooks.reply = page.reply();
    hooks.home = home;
    hooks.shell_commands = std::make_shared<ShellCommands>();
    return hooks;
}

// Matches whole lines only; a partial match does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(System, AProcessTellsItsOutputAndItsEnd) {
    velmora::testing::TempFolder home;
    Page page;
    System system(hooks_for(page, home.path().string()));
    // The shell prints "hi\n" and exits with status 3. The output event carries it base64-encoded
    // as "aGkK", and the end reports code 3 with no signal.
    system.handle(4, R::Spawn{{"sh", "-c", "printf 'hi\\n'; exit 3"}, std::nullopt, {}, false});
    const auto lines = page.wait_for("system_end");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"j({"type":"system_reply","id":4,"reply":{"kind":"started"}})j");
    EXPECT_EQ(lines[1], R"j({"type":"system_event","id":4,"event":{"kind":"output","stream":"stdout","data":"aGkK"}})j");
    EXPECT_EQ(lines[2], R"j({"type":"system_end","id":4,"end":{"kind":"exited","code":3,"signal":null}})j");
    // Once the process has ended, its id answers Ended rather than acting.
    EXPECT_EQ(system.handle(4, R::Kill{protocol::Signal::Term}), SystemOutcome::Ended);
}

TEST(System, KillSignalsTheGroupAndInputReachesTheProcess) {
    velmora::testing::TempFolder home;
    Page page;
    System system(hooks_for(page, home.path().string()));
    system.handle(1, R::Spawn{{"sleep", "60"}, std::nullopt, {}, false});
    page.wait_for("started");
    // Unwatch is not a request for a process, so it does not fit. With the input flag false there
    // is no pipe, so input does not fit either.
    EXPECT_EQ(system.handle(1, R::Unwatch{}), SystemOutcome::DoesNotFit);
    EXPECT_EQ(system.handle(1, R::Stdin{"aGkK"}), SystemOutcome::DoesNotFit);  // no input pipe
    system.handle(1, R::Kill{protocol::Signal::Term});
    auto lines = page.wait_for("system_end");
    // A process killed by SIGTERM ends with a null code and signal 15.
    EXPECT_TRUE(contains(lines, R"j({"type":"system_end","id":1,"end":{"kind":"exited","code":null,"signal":15}})j"));

    // cat runs with an input pipe, a working directory and an environment. The input it is given
    // comes back as its output, and closing the input lets it end.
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
    // An empty argv is refused as invalid input. A program that does not exist gives not_found
    // with the OS error text.
    system.handle(1, R::Spawn{{}, std::nullopt, {}, false});
    system.handle(2, R::Spawn{{"velmora-no-such-program"}, std::nullopt, {}, false});
    system.handle(3, R::Spawn{{"sleep", "60"}, std::nullopt, {}, false});
    // Id 3 is still held by the running sleep, so the ShellCommands request is refused. Its reply
    // is waited for last, since it arrives after the two before it.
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
    // All three Systems share one ShellCommands, so a command sent through the launcher reaches
    // the subscribers of the other two.
    System first(with(one)), second(with(two)), launcher(with(sender));
    // Sent before anyone subscribes, the command fails with a message instead of being held for
    // later.
    launcher.handle(1, R::SendShell{{"x"}});
    first.handle(5, R::ShellCommands{});
    second.handle(9, R::ShellCommands{});
    launcher.handle(2, R::SendShell{{"toggle", "launcher"}});
    // The lines are checked without waiting, so delivery is expected to have happened inside the
    // SendShell call.
    EXPECT_TRUE(contains(one.lines(), R"j({"type":"system_event","id":5,"event":{"kind":"shell_command","command":["toggle","launcher"]}})j"));
    EXPECT_TRUE(contains(two.lines(), R"j({"type":"system_event","id":9,"event":{"kind":"shell_command","command":["toggle","launcher"]}})j"));
    first.handle(5, R::Unwatch{});
    // After the first Unwatch the subscription is already gone, so the second answers Ended.
    EXPECT_EQ(first.handle(5, R::Unwatch{}), SystemOutcome::Ended);
    launcher.handle(3, R::SendShell{{"again"}});
    // The subscriber that left gets a stopped end and hears nothing of the command sent after it
    // left.
    EXPECT_EQ(one.lines().back(), R"j({"type":"system_end","id":5,"end":{"kind":"stopped"}})j");
    EXPECT_TRUE(contains(two.lines(), R"j({"type":"system_event","id":9,"event":{"kind":"shell_command","command":["again"]}})j"));
    const auto sent = sender.lines();
    // The launcher only gets replies: the failure and two sent acknowledgements.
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
    // Withdrawing a warning that was never given sends nothing.
    warnings->warn(std::nullopt);  // nothing was pending: nothing to withdraw
    const auto blanks_at = std::chrono::steady_clock::now() + 60s;
    warnings->warn(blanks_at);
    // The same blanking time given twice is announced only once.
    warnings->warn(blanks_at);
    ASSERT_EQ(idle_events(early).size(), 1u);

    System second(with(late));
    // A page that subscribes while a warning stands hears it at once. The time left is counted
    // from now, so it is over 30 seconds and at most 60.
    second.handle(2, R::IdleWarnings{});
    const auto told = idle_events(late);
    ASSERT_EQ(told.size(), 1u);
    std::smatch ms;
    ASSERT_TRUE(std::regex_search(told[0], ms, std::regex(R"j("id":2,"event":\{"kind":"idle_warning","blanks_in_ms":(\d+)\})j")))
        << told[0];
    EXPECT_GT(std::stoull(ms[1].str()), 30'000u);
    EXPECT_LE(std::stoull(ms[1].str()), 60'000u);

    warnings->warn(std::nullopt);
    // The withdrawal reaches both pages once, with a null time; the repeated withdrawal adds
    // nothing.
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

// What a process wrote on its standard output so far, decoded and in order.
std::string output_of(const std::vector<std::string>& lines, std::uint32_t id) {
    // Matches a process's stdout events for one id and captures the base64 data.
    const std::regex output("\"id\":" + std::to_string(id) +
                            R"j(,"event":\{"kind":"output","stream":"stdout","data":"([^"]*)")j");
    std::string out;
    for (const auto& line : lines) {
        std::smatch ms;
        if (!std::regex_search(line, ms, output)) continue;
        auto bytes = base64::decoded(ms[1].str());
        // Data that fails to decode is skipped and adds nothing to the output.
        if (bytes) out += *bytes;
    }
    return out;
}

// The pid that a process started as `echo $$; ...` told first.
pid_t pid_told(Page& page, std::uint32_t id) {
    // Waits for the first event of the id. std::stol reads the digits before the newline, and an
    // empty output gives 0.
    const std::string told = output_of(page.wait_for("\"id\":" + std::to_string(id) + ",\"event\""), id);
    return told.empty() ? 0 : static_cast<pid_t>(std::stol(told));
}

TEST(System, UnreadInputHoldsBackNeitherThePagesRequestsNorItsEnd) {
    velmora::testing::TempFolder home;
    Page page;
    std::optional<System> system(std::in_place, hooks_for(page, home.path().string()));
    // The shell tells its pid and then becomes sleep, which keeps that pid and never reads its
    // input.
    const std::vector<std::string> deaf = {"sh", "-c", "echo $$; exec sleep 60"};
    system->handle(1, R::Spawn{deaf, std::nullopt, {}, true});
    system->handle(2, R::Spawn{deaf, std::nullopt, {}, true});
    const pid_t first = pid_told(page, 1), second = pid_told(page, 2);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    // The page's requests come from a thread of their own, as the connection's reader sends
    // them: a request that waits shows as a missing answer, not as a stuck test.
    const std::string quarter = base64::encoded(std::string(std::size_t{256} << 10, 'x'));
    std::thread reader([&] {
        for (int round = 0; round < 8; ++round) {
            for (const std::uint32_t id : {1u, 2u}) system->handle(id, R::Stdin{quarter});
        }
        // The stat is answered only if the queued input did not hold back the request thread. The
        // Kill checks the same for ending a process.
        system->handle(3, R::Stat{"."});
        system->handle(1, R::Kill{protocol::Signal::Term});
    });
    const std::string stated = R"j({"type":"system_reply","id":3,"reply":{"kind":"stat")j";
    auto lines = page.wait_for(stated);
    const bool answered =
        std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(stated); });
    // A negative pid signals the process group with that id. Killing both groups frees any write
    // stuck on their pipes, so reader.join can return and the assert reports the failure.
    if (!answered) {
        // Let a writer that holds the page back go, so that the failure is reported.
        ::kill(-first, SIGKILL);
        ::kill(-second, SIGKILL);
    }
    reader.join();
    ASSERT_TRUE(answered);
    lines = page.wait_for(R"j({"type":"system_end","id":1,)j");
    EXPECT_TRUE(contains(lines, R"j({"type":"system_end","id":1,"end":{"kind":"exited","code":null,"signal":15}})j"));

    // The page goes while its other process still has input queued: it is killed all the same.
    system.reset();
    lines = page.wait_for(R"j({"type":"system_end","id":2,)j");
    EXPECT_TRUE(contains(lines, R"j({"type":"system_end","id":2,"end":{"kind":"exited","code":null,"signal":9}})j"));
    // Input is never answered.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(R"j("id":2,)j") != std::string::npos; }),
              3);
}

TEST(System, InputPastTheBoundEndsWithAWarningOnceWhatCameBeforeIsWritten) {
    velmora::testing::TempFolder home;
    log::Capture capture;
    Page page;
    System system(hooks_for(page, home.path().string()));
    // Only warnings logged under the system target count, so logging from elsewhere does not shift
    // the indexes checked below.
    const auto warnings = [&] {
        std::vector<log::Captured> found;
        for (auto& event : capture.events())
            if (event.level == log::Level::Warn && event.target == "velmora_host::system") found.push_back(event);
        return found;
    };
    // Each piece is 4 MiB raw, sent base64-encoded.
    const std::size_t piece = std::size_t{4} << 20;
    const std::string text = base64::encoded(std::string(piece, 'x'));
    struct Fed {
        pid_t pid = 0;
        std::size_t taken = 0;
    };
    // A process that reads nothing until its gate opens, then counts what it was given, fed
    // until the bound ends its input.
    const auto fed_past_the_bound = [&](std::uint32_t id) -> Fed {
        const std::string gate = home.at("gate" + std::to_string(id));
        EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        // The shell tells its pid, then blocks opening and reading the FIFO gate, so nothing
        // drains its input until the gate opens. Then wc -c counts every byte it was given.
        system.handle(id, R::Spawn{{"sh", "-c", "echo $$; read x < " + gate + "; exec wc -c"}, std::nullopt, {}, true});
        const pid_t pid = pid_told(page, id);
        EXPECT_GT(pid, 0);
        // The bound's warning is recognized by the warning count growing past this.
        const std::size_t warned_before = warnings().size();
        // Fed from a thread of its own, as from the connection's reader: should a request wait
        // for the process, opening the gate lets it go and the test fails instead of hanging.
        auto feeding = std::async(std::launch::async, [&] {
            std::size_t sent = 0;
            // The loop stops at the bound's warning, or after bound/piece+2 pieces, which lies
            // past the bound for any bound, so a missing warning cannot loop forever.
            while (warnings().size() == warned_before && sent <= process_input_bound / piece + 2) {
                EXPECT_EQ(system.handle(id, R::Stdin{text}), SystemOutcome::Taken);
                ++sent;
            }
            return sent;
        });
        // Decoding the bound's worth of text takes seconds under the sanitizers on a busy machine.
        const bool fed = feeding.wait_for(120s) == std::future_status::ready;
        // Writing to the gate lets the process read, so a feeding thread stuck on a full pipe gets
        // going again and the test fails rather than hangs.
        if (!fed) std::ofstream(gate) << "go\n";
        const std::size_t sent = feeding.get();
        EXPECT_TRUE(fed);
        const auto warned = warnings();
        EXPECT_EQ(warned.size(), warned_before + 1);
        // The bound warning names the id, the pid, the quoted program and the bound.
        EXPECT_EQ(warned.back().fields, (std::vector<log::Field>{{"id", std::to_string(id)},
                                                                 {"pid", std::to_string(pid)},
                                                                 {"program", R"("sh")"},
                                                                 {"bound", std::to_string(process_input_bound)}}));
        // The last piece went over: it and whatever follows is dropped, as after close_stdin.
        return Fed{pid, (sent - 1) * piece};
    };
    const auto ended = [&](std::uint32_t id, const Fed& fed) {
        std::ofstream(home.at("gate" + std::to_string(id))) << "go\n";
        // Opening the gate lets wc read and count the input, and the process ends on its own.
        const auto lines = page.wait_for(R"j({"type":"system_end","id":)j" + std::to_string(id) + ",");
        EXPECT_GE(fed.taken, process_input_bound);
        // wc must have counted exactly the pieces before the one that crossed the bound, after the
        // pid line.
        EXPECT_EQ(output_of(lines, id), std::to_string(fed.pid) + "\n" + std::to_string(fed.taken) + "\n");
        EXPECT_TRUE(contains(lines, R"j({"type":"system_end","id":)j" + std::to_string(id) +
                                        R"j(,"end":{"kind":"exited","code":0,"signal":null}})j"));
    };
    // What the page writes after that is told once, and counted when the page closes the input
    // or the process ends: a page writing on and on cannot fill the log.
    const auto expect_dropped = [](const log::Captured& warned, std::uint32_t id, const Fed& fed, bool counted) {
        std::vector<log::Field> fields{{"id", std::to_string(id)}, {"pid", std::to_string(fed.pid)}, {"program", R"("sh")"}};
        if (counted) fields.push_back({"dropped", "1000"});
        EXPECT_EQ(warned.message, counted ? "a page's input for a process whose input had ended was dropped"
                                          : "a page's input for a process whose input had ended is dropped");
        EXPECT_EQ(warned.fields, fields);
    };
    const Fed closed = fed_past_the_bound(1);
    // Input past the bound is still Taken, so the page cannot tell that it is being dropped.
    for (int line = 0; line < 1000; ++line) EXPECT_EQ(system.handle(1, R::Stdin{"aGkK"}), SystemOutcome::Taken);
    EXPECT_EQ(system.handle(1, R::CloseStdin{}), SystemOutcome::Taken);
    // Input the page closed itself does not fit, as ever.
    EXPECT_EQ(system.handle(1, R::Stdin{"aGkK"}), SystemOutcome::DoesNotFit);
    ended(1, closed);

    const Fed left = fed_past_the_bound(2);
    // The second process never has its input closed; its count is logged when the process ends.
    for (int line = 0; line < 1000; ++line) EXPECT_EQ(system.handle(2, R::Stdin{"aGkK"}), SystemOutcome::Taken);
    ended(2, left);
    // Each process gives three warnings: the bound, the first drop and the count. The count for
    // the second process comes after its end, so the test waits for it.
    EXPECT_TRUE(velmora::testing::eventually([&] { return warnings().size() == 6; }));
    const auto warned = warnings();
    ASSERT_EQ(warned.size(), 6u);
    expect_dropped(warned[1], 1, closed, false);
    expect_dropped(warned[2], 1, closed, true);
    expect_dropped(warned[4], 2, left, false);
    expect_dropped(warned[5], 2, left, true);
}

// A null answer means the reply is checked only for a directory file type.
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
    // One byte over read_file_cap, so a whole-file read would exceed what a reply may carry.
    std::filesystem::resize_file(home.at("big"), read_file_cap + 1);
    ASSERT_EQ(::mkfifo(home.at("pipe").c_str(), 0600), 0);
    // Offset 1, length 3 of "hello" gives "ell", which is "ZWxs". An offset past the end gives
    // nothing, and an offset of 2^63 fails with EINVAL. A length over the cap still reads a small
    // file whole. Stat follows the link and reports a directory.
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
    // Ids start at 100, and each case waits for its own reply before the next is sent.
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
    // Five entries: notes.txt, dir, link, big and pipe. None of the writes above left any other
    // file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 5);  // no temporary left

    system.handle(200, R::WriteFile{"notes.txt", "bmV3", true});
    page.wait_for(R"j("id":200)j");
    std::ifstream written(home.at("notes.txt"));
    std::string text((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(text, "new");
    struct stat status {};
    ::stat(home.at("notes.txt").c_str(), &status);
    // Rewriting the file keeps its 0640 mode.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    system.handle(201, R::ReadDir{""});
    const auto lines = page.wait_for(R"j("id":201)j");
    // ReadDir with an empty path lists the home folder and reports the link as a symlink without
    // following it.
    EXPECT_NE(lines.back().find(R"j({"name":"link","file_type":"symlink"})j"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace velmora::host
