// The restart policy's decisions, the parts' endings and what a part said, and the shell
// builder's lines read into progress, outcomes and failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

#include "support/temp_folder.hpp"
#include "velmora/launch/build_progress.hpp"
#include "velmora/launch/restart.hpp"
#include "velmora/launch/shell_build.hpp"
#include "velmora/launch/splash.hpp"
#include "velmora/launch/supervise.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::launch {
namespace {

using namespace std::chrono_literals;
using compositor::testing::contents;
using compositor::testing::put;
using compositor::testing::TempFolder;

// Each call of the first Loop callback pops the next scripted run from the front, so runs must
// hold enough entries for the policy to reach an outcome. The delays and the reported texts are
// recorded, so a test can check them without sleeping.
struct Script {
    std::deque<std::optional<Ran>> runs;
    std::vector<std::string> reported;
    std::vector<std::chrono::milliseconds> waited;

    // The predicate always answers false, the sleeper only records each delay, and the reporter
    // keeps the text of every Next in order.
    Outcome play() {
        return keep_the_parts_up(Policy{}, Loop{[&] {
                                                    auto next = runs.front();
                                                    runs.pop_front();
                                                    return next;
                                                },
                                                [] { return false; },
                                                [&](std::chrono::milliseconds delay) { waited.push_back(delay); },
                                                [&](const Next& next) { reported.push_back(next.text()); }});
    }
};

// Tracing the waits: a 10s compositor run still counts as failure 1, so the wait is 1s, and the
// next compositor run waits 2s. The engine keeps its own count, so it waits 1s and the
// compositor's third failure waits 4s. The 70s run starts the count over at 1s, and the waits then
// double to 2s, 4s and 8s. The ninth run is the fifth failure in a row, so the policy gives up
// with number 5. A nullopt from the loop ends the policy with Ended.
TEST(RestartPolicy, DoublesTheDelayAndGivesUpOnTheFifthFailureInARow) {
    Script script;
    script.runs = {Ran{10s, Started::Compositor}, Ran{1s, Started::Compositor}, Ran{1s, Started::Engine},
                   Ran{1s, Started::Compositor}, Ran{70s, Started::Compositor}, Ran{1s, Started::Compositor},
                   Ran{1s, Started::Compositor}, Ran{1s, Started::Compositor}, Ran{1s, Started::Compositor}};
    const Outcome outcome = script.play();
    EXPECT_EQ(outcome.kind, Outcome::Kind::GaveUp);
    EXPECT_EQ(outcome.number, 5u);
    EXPECT_EQ(script.waited, (std::vector<std::chrono::milliseconds>{1s, 2s, 1s, 4s, 1s, 2s, 4s, 8s}));
    EXPECT_EQ(script.reported.front(), "starting the compositor again in 1s \u2014 that is failure 1 of 5 in a row.");
    EXPECT_EQ(script.reported.back(), "5 compositors in a row have failed, so this one is not being started again.");
    Script ends;
    ends.runs = {Ran{1s, Started::Desktop}, std::nullopt};
    EXPECT_EQ(ends.play().kind, Outcome::Kind::Ended);
}

// A clean exit is restarted only for an engine on "drm". A compositor killed by a signal is
// restarted, and an interrupted desktop is not.
TEST(RestartPolicy, ACleanExitEndsTheDesktopExceptAnEngineOnDrm) {
    const Exit clean_compositor{"exit status: 0", "compositor"}, clean_engine{"exit status: 0", "engine"};
    EXPECT_EQ(restarts(clean_compositor, "drm"), std::nullopt);
    EXPECT_EQ(restarts(clean_engine, "wayland"), std::nullopt);
    EXPECT_EQ(restarts(clean_engine, "drm"), Started::Engine);
    EXPECT_EQ(restarts({"signal: 9 (SIGKILL)", "compositor"}, "wayland"), Started::Compositor);
    EXPECT_EQ(restarts({"interrupted", "desktop"}, "wayland"), std::nullopt);
}

// Making chrome.sock a directory means it cannot be removed as a leftover file.
// clear_the_last_engine reports nothing here, while clear_the_last_one names the path and the
// IsADirectory error.
TEST(Clearing, NamesWhatCannotBeTakenAway) {
    TempFolder folder;
    std::filesystem::create_directory(folder.at("chrome.sock"));
    put(folder.at("session.json"), "{}");
    Runtime runtime{folder.at("broker"), folder.at("chrome.sock"), folder.at("command.sock"), "", "", "",
                    folder.at("session.json"), folder.at("launches.json")};
    EXPECT_EQ(clear_the_last_engine(runtime), std::nullopt);
    EXPECT_EQ(clear_the_last_one(runtime),
              folder.at("chrome.sock") + " is what the last desktop left behind and it cannot be taken away "
                                         "(IsADirectory), so there is nowhere to start another one");
}

// Runs the script through /bin/sh -c and leaves the third Spawn member empty.
Spawn shell(const std::string& script) { return Spawn{"/bin/sh", {"-c", script}, {}}; }

TEST(Running, EchoesAndKeepsWhatAPartSaysAndReportsItsEnding) {
    auto heard = std::make_shared<Guarded<Heard>>(20);
    Running running;
    ASSERT_TRUE(running.start_overheard("compositor", shell("printf 'a\\r\\n\\r\\n   \\nb'; exit 3"), heard));
    const Exit exit = running.until_one_exits();
    EXPECT_EQ(exit.text(), "the compositor exited (exit status: 3)");
    running.let_go_of("compositor");
    Heard kept(20);
    for (int i = 1; i <= 25; ++i) kept.line("line " + std::to_string(i));
    EXPECT_TRUE(kept.said()->starts_with("line 6\n"));
    EXPECT_EQ(Heard(20).said(), std::nullopt);
}

// The peak resident memory of this process, in KiB.
long peak_kib() {
    // The VmHWM line has the form "VmHWM:   1234 kB". stol skips the spaces after the 6-character
    // key and stops at " kB". The function gives 0 when no such line is found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

// tr -c x x turns every byte that is not x, here each zero, into x. The part therefore writes one
// 100,000,000-byte line to stderr, followed by "end".
TEST(Running, AnEndlessLineIsReadOnceAndKeptCut) {
    auto heard = std::make_shared<Guarded<Heard>>(20);
    Running running;
    // The baseline is taken before the part starts, so the difference measures what reading its
    // output cost.
    const long before = peak_kib();
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(running.start_overheard(
        "compositor", shell("head -c 100000000 /dev/zero | tr -c x x >&2; printf '\\nend\\n' >&2; exit 3"), heard));
    running.until_one_exits();
    running.let_go_of("compositor");
    // U+2026 takes 3 bytes in UTF-8, so the kept line is exactly 64 * 1024 = 65536 bytes.
    const std::string cut = std::string(64 * 1024 - 3, 'x') + "\u2026";
    // The kept text is polled because the exit can be reported before the last of the output has
    // been read.
    EXPECT_TRUE(velmora::testing::eventually(
        [&] { return heard->with([](Heard& kept) { return kept.said(); }) == cut + "\nend"; }));
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A rise under 16 MiB shows the 100 MB line was never held whole.
    EXPECT_LT(peak_kib() - before, 16 * 1024) << "the line was kept whole";
    EXPECT_NE(echoed.find(cut + "\nend\n"), std::string::npos);
}

// The shell ignores SIGTERM and waits on a backgrounded sleep. end_the_group taking at least 3s
// shows a grace period after SIGTERM before SIGKILL ends the group.
TEST(Running, EndsAGroupThatIgnoresSigtermWithSigkill) {
    TempFolder folder;
    auto began = started("engine", shell("trap '' TERM; : > " + folder.at("ready") + "; sleep 30 & wait; wait"),
                         Piped::Nothing);
    ASSERT_TRUE(began);
    // The test waits for the ready file so that the trap is in place before SIGTERM is sent.
    ASSERT_TRUE(velmora::testing::eventually([&] { return std::filesystem::exists(folder.at("ready")); }));
    Process process = std::move(began->process);
    const auto start = std::chrono::steady_clock::now();
    end_the_group(process);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(how_it_ended(*process.ended()), "signal: 9 (SIGKILL)");
    // A missing executable fails at start, and the message names the part, the path and the OS
    // error.
    auto missing = started("engine", Spawn{"/nowhere/chrome", {}, {}}, Piped::Nothing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "could not start the engine at /nowhere/chrome: No such file or directory (os error 2)");
}

// With children reaped unasked, looking at the leader fails: it counts as not ended, and the
// group is killed when its time is up.
TEST(Running, AGroupWhoseLeaderCannotBeLookedAtIsKilledInTime) {
    TempFolder folder;
    // The subshell ignores SIGTERM and execs sleep, keeping its pid. $! records that pid so the
    // member can be checked after the group is ended.
    auto began = started("compositor",
                         shell("(trap '' TERM; exec sleep 30) & echo $! > " + folder.at("member") + "; wait"),
                         Piped::Nothing);
    ASSERT_TRUE(began);
    ASSERT_TRUE(velmora::testing::eventually([&] { return !contents(folder.at("member")).empty(); }));
    // stoi stops at the newline that echo wrote.
    const pid_t member = std::stoi(contents(folder.at("member")));
    Process process = std::move(began->process);
    struct sigaction ignoring {}, kept {};
    ignoring.sa_handler = SIG_IGN;
    ::sigemptyset(&ignoring.sa_mask);
    // With SIGCHLD set to SIG_IGN, the kernel reaps children itself, so waiting on the leader
    // fails. The old disposition is kept in kept and restored right after the call.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignoring, &kept), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(end_the_group(process));
    const auto took = std::chrono::steady_clock::now() - start;
    ::sigaction(SIGCHLD, &kept, nullptr);
    EXPECT_GE(took, 3s);
    // The call takes at least the grace period but stays under 10s, so a failed wait does not hang
    // the kill.
    EXPECT_LT(took, 10s);
    // The member that ignored SIGTERM went with the SIGKILL; its parent is gone, so nobody
    // here reaps it, and it is gone once /proc no longer shows it alive.
    EXPECT_TRUE(velmora::testing::eventually([&] {
        const std::string stat = contents("/proc/" + std::to_string(member) + "/stat");
        // The command name in parentheses may hold spaces or ')', so the last ')' is searched for.
        // The state letter sits two characters after it. Content with no ')' at all counts as
        // gone.
        const auto close = stat.rfind(')');
        return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    }));
}

TEST(BuildProgress, ReadsRecordsAndKeepsAnythingElseAsLog) {
    // Fields that are not part of the record, such as "extra", are ignored.
    EXPECT_EQ(heard(R"({"packages":["a","b"],"step":"installing","extra":1})").step,
              (Step{Step::Kind::Installing, {"a", "b"}}));
    EXPECT_EQ(heard(R"({"step":"built","root":"/r","module":"m.js"})").debug(),
              R"(Built(Shell { root: "/r", module: "m.js" }))");
    // Each of these lines stays a Log: an unknown step, plain text, text after the JSON, an empty
    // line, a duplicated field, and a built record with no module.
    for (const char* line : {R"({"step":"linking"})", "plain text", R"({"step":"bundling"} x)", "",
                             R"({"step":"failed","why":"a","why":"b"})", R"({"step":"built","root":"/r"})"})
        EXPECT_EQ(heard(line).kind, BuildHeard::Kind::Log) << line;
    EXPECT_EQ(bar({Step::Kind::Resolving, {}}), "[#--] building the shell: reading what it imports");
    // Installing with no packages still ends its text with a space.
    EXPECT_EQ(bar({Step::Kind::Installing, {}}), "[##-] building the shell: installing ");
    EXPECT_EQ(bar({Step::Kind::Bundling, {}}), "[###] building the shell: bundling");
}

// A builder that writes `lines` and exits with `status`.
void builder_saying(const TempFolder& folder, const std::string& lines, int status) {
    // The lines sit inside a single-quoted printf, so their \n escapes reach printf as written.
    // The Builds tests depend on built() running the program named by VELMORA_BUILDER, with its
    // cache under the folder.
    put(folder.at("builder"), "#!/bin/sh\nprintf '" + lines + "'\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(folder.at("builder"), std::filesystem::perms::owner_all);
    ::setenv("VELMORA_BUILDER", folder.at("builder").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", folder.at("cache").c_str(), 1);
}

TEST(Builds, TheLastOutcomeAndTheExitStatusDecide) {
    TempFolder folder;
    const std::string built_line = R"({"step":"built","root":"/r","module":"m.js"}\n)";
    // The last record decides the outcome: a failed step after built fails the build. The log
    // lines after it are appended to the reason.
    builder_saying(folder, built_line + R"({"step":"failed","why":"no"}\nnoise\n)", 0);
    EXPECT_EQ(built("/x/bin/velmora", {"--entry", "e.ts"}, {}).error(), "the shell did not build: no\nnoise");
    // A built record is not enough when the builder exits with status 3.
    builder_saying(folder, built_line, 3);
    EXPECT_EQ(built("/x/bin/velmora", {"--entry", "e.ts"}, {}).error(),
              "the shell builder stopped (exit status: 3) without saying it built anything\n");
    builder_saying(folder, R"({"step":"resolving"}\n{"step":"bundling"}\n)", 0);
    std::vector<Step> steps;
    // Progress records reach the callback one by one, yet without a built record an exit status of
    // 0 still fails the build.
    EXPECT_EQ(built("/x/bin/velmora", {"--entry", "e.ts"}, [&](const Step& step) { steps.push_back(step); }).error(),
              "the shell builder stopped (exit status: 0) without saying it built anything\n");
    EXPECT_EQ(steps.size(), 2u);
    builder_saying(folder, built_line, 0);
    // An evaluation refuses a builder that answers with a built record.
    EXPECT_EQ(evaluated_json("/x/bin/velmora", "c.mjs").error(),
              R"(the shell builder answered an evaluation with Built(Shell { root: "/r", module: "m.js" }))");
}

// A builder whose end cannot be waited for has told nothing, however it said it built.
TEST(Builds, ABuilderThatCannotBeWaitedForIsAFailure) {
    TempFolder folder;
    builder_saying(folder, R"({"step":"built","root":"/r","module":"m.js"}\n)", 0);
    // Children reaped unasked leave nothing to wait for.
    struct sigaction ignoring {}, kept {};
    ignoring.sa_handler = SIG_IGN;
    ::sigemptyset(&ignoring.sa_mask);
    // The builder prints a built record, but with children reaped automatically the wait fails
    // with ECHILD. That failure outweighs what the builder printed.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignoring, &kept), 0);
    auto answer = built("/x/bin/velmora", {"--entry", "e.ts"}, {});
    ::sigaction(SIGCHLD, &kept, nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "cannot wait for the shell builder: No child processes (os error 10)");
}

// Output the launcher cannot take ends the build at once, with the builder stopped and reaped.
TEST(Builds, OutputThatCannotBeTakenStopsAndReapsTheBuilder) {
    // Each case writes without stopping: a byte that is not UTF-8 followed by a long sleep, one
    // endless line of x, or endless empty lines from yes ''.
    struct Case {
        const char* says;  // shell words that write to standard output for ever, or nearly
        std::string error;
    } cases[] = {
        {"printf '\\377\\n'; exec sleep 30", "cannot read the shell builder: stream did not contain valid UTF-8"},
        {"exec tr '\\0' x < /dev/zero", "cannot read the shell builder: " + std::string(builder_line_too_long)},
        {"exec yes ''", "cannot read the shell builder: " + std::string(builder_said_too_much)},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        // The pid file is created empty first, so a builder that never wrote its pid reads as 0
        // and fails ASSERT_GT.
        put(folder.at("pid"), "");
        // Each case execs its command, so $$ is also the pid of the process still writing when the
        // build is cut off.
        put(folder.at("builder"), "#!/bin/sh\necho $$ > " + folder.at("pid") + "\n" + c.says + "\n");
        std::filesystem::permissions(folder.at("builder"), std::filesystem::perms::owner_all);
        ::setenv("VELMORA_BUILDER", folder.at("builder").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", folder.at("cache").c_str(), 1);
        EXPECT_EQ(built("/x/bin/velmora", {"--entry", "e.ts"}, {}).error(), c.error) << c.says;
        const pid_t pid = std::atoi(contents(folder.at("pid")).c_str());
        ASSERT_GT(pid, 0);
        // kill with signal 0 fails once no process holds the pid, zombies included, so the builder
        // was both stopped and reaped.
        EXPECT_NE(::kill(pid, 0), 0) << c.says;  // ended and reaped: no such process any more
    }
}

TEST(Splash, TellsTheProgressDocumentWhole) {
    TempFolder folder;
    EXPECT_EQ(progress_text({Progress::State::Installing, {"a", "b"}}).value(),
              R"({"state":"installing","packages":["a","b"]})");
    // An empty package list is still written, as [].
    EXPECT_EQ(progress_text({Progress::State::Installing}).value(), R"({"state":"installing","packages":[]})");
    Progress failed{Progress::State::Failed};
    failed.supervisor = 42;
    failed.why = "line one\nline two";
    ASSERT_TRUE(tell(folder.path().string(), failed));
    EXPECT_EQ(contents(folder.at("progress.json")), R"({"state":"failed","supervisor":42,"why":"line one\nline two"})");
    // tell leaves no progress.json.next behind.
    EXPECT_FALSE(std::filesystem::exists(folder.at("progress.json.next")));
    Progress built{Progress::State::Built};
    built.ended = "/bad\xff";
    // An ended path that is not UTF-8 makes tell fail.
    EXPECT_FALSE(tell(folder.path().string(), built));
    put(folder.at("ended"), "");
    // With 0ms the file must already exist. A file that never appears gives false once 100ms have
    // passed.
    EXPECT_TRUE(the_page_ends(folder.at("ended"), 0ms));
    EXPECT_FALSE(the_page_ends(folder.at("never"), 100ms));
}

}  // namespace
}  // namespace velmora::launch
