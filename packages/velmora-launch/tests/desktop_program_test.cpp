// The launcher bringing up whole desktops: the real compositor on the stand-in engine, a
// real Wayland client on the display the session document names, and the desktop's ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>
#include <utility>

#include "running_desktop.hpp"

namespace velmora::launch::testing {
namespace {

using namespace std::chrono_literals;

// The whole round trip on one desktop: the start-up report on stdout, a Wayland client served,
// then Ctrl-C ending every part and removing the socket.
TEST(Desktop, ComesUpServesAClientAndEndsOnCtrlC) {
    RunningDesktop desktop;
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.out() << desktop.err();
    const std::string out = desktop.out();
    // The report names the shell, the config decision, the profile under the state folder, and the
    // socket, which is named by the launcher's pid.
    EXPECT_NE(out.find("shell: " + example_shell() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("config: none -- no velmora.{ts,tsx,js,mjs,json} in " + desktop.folder().at("config") +
                       "/velmora -- so the compositor's defaults\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("profile: " + desktop.folder().at("home") + "/.local/state/velmora/profile\n"), std::string::npos);
    EXPECT_NE(out.find("VELMORA_SOCK=" + desktop.folder().at("runtime") + "/velmora-ipc." +
                       std::to_string(desktop.pid()) + ".sock\n"),
              std::string::npos);
    EXPECT_NE(out.find("the engine is taking the headless platform\n"), std::string::npos);
    // The compositor's own log lines, which name the display, come before these.
    EXPECT_NE(out.find("\nvelmora is up. Apps connect to the WAYLAND_DISPLAY the compositor names above.\nCtrl-C to stop.\n"),
              std::string::npos)
        << out;

    // A real client draws on the apps' display the session document names.
    const std::string display = desktop.session("wayland_display");
    // The display comes from the session document the compositor writes, not from stdout.
    ASSERT_FALSE(display.empty());
    const std::string client_log = desktop.folder().at("client.log");
    // WAYLAND_DEBUG=1 has libwayland log the protocol traffic into the client log, which is what
    // the check below reads.
    const pid_t client = compositor::testing::spawn_client(
        {"weston-simple-shm"},
        {"XDG_RUNTIME_DIR=" + desktop.folder().at("runtime"), "WAYLAND_DISPLAY=" + display, "WAYLAND_DEBUG=1"},
        client_log);
    ASSERT_GT(client, 0);
    // A wl_surface, an xdg_toplevel and a wl_buffer in the traffic show that the client created a
    // surface, a toplevel and a buffer on this display.
    EXPECT_TRUE(eventually([&] { return contents(client_log).find("wl_surface@") != std::string::npos &&
                                        contents(client_log).find("xdg_toplevel@") != std::string::npos &&
                                        contents(client_log).find("wl_buffer@") != std::string::npos; }))
        << contents(client_log);
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
    // Checked after the client is killed and reaped, so its log is complete.
    EXPECT_EQ(contents(client_log).find("failed to connect"), std::string::npos);

    // An interrupted end gives status 1, leaves no part running and removes the socket.
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
    EXPECT_NE(desktop.err().find("velmora: the desktop exited (interrupted)\n"), std::string::npos) << desktop.err();
    EXPECT_FALSE(desktop.anything_left());
    EXPECT_FALSE(std::filesystem::exists(desktop.folder().at("runtime") + "/velmora-ipc." +
                                         std::to_string(desktop.pid()) + ".sock"));
}

// SIGHUP ends the desktop the same way the stop in the test above does.
TEST(Desktop, HangupEndsItLikeAStop) {
    RunningDesktop desktop;
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.err();
    desktop.signal(SIGHUP);
    EXPECT_EQ(desktop.status(), 1);
    EXPECT_FALSE(desktop.anything_left());
}

// Asks the desktop to stop with `signal` and sees it and every part end within the time
// ending their groups may take: each of the two has 3 s before it is killed. How the launcher
// words the stop depends on whether it was still starting a part.
void it_ends_on(RunningDesktop& desktop, int signal) {
    // Timed from the signal; 10 s leaves room above the 3 s each of the two groups may take before
    // being killed.
    const auto asked = std::chrono::steady_clock::now();
    desktop.signal(signal);
    EXPECT_EQ(desktop.status(), 1) << sigabbrev_np(signal) << "\n" << desktop.err();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << sigabbrev_np(signal);
    EXPECT_FALSE(desktop.anything_left()) << sigabbrev_np(signal);
}

// Kills the compositor once the stand-in's page is on it, and sees the launcher start another,
// which the page, still running in the same engine, joins.
void a_killed_compositor_comes_back(RunningDesktop& desktop) {
    // The running compositor's pid, looked up by its program name.
    const pid_t first = desktop.part("velmora-compositor");
    ASSERT_GT(first, 0);
    // Killing only after the page has joined means the next compositor must be joined by a page
    // that is already running.
    ASSERT_TRUE(desktop.page_joined(first)) << contents(desktop.folder().at("engine.log"));
    ::kill(first, SIGKILL);
    // The first failure waits 1 s and counts as 1 of 5 in a row.
    EXPECT_TRUE(desktop.says("velmora: the compositor exited (signal: 9 (SIGKILL))\n"
                             "velmora: starting the compositor again in 1s \u2014 that is failure 1 of 5 in a row.\n"))
        << desktop.err();
    pid_t second = -1;
    // Polls until a compositor with a different pid is running.
    ASSERT_TRUE(eventually([&] {
        second = desktop.part("velmora-compositor");
        return second > 0 && second != first;
    })) << desktop.err() << desktop.out();
    desktop.note_the_groups();
    EXPECT_TRUE(desktop.page_joined(second)) << desktop.err() << contents(desktop.folder().at("engine.log"));
}

TEST(Desktop, AKilledCompositorIsStartedAgain) {
    RunningDesktop desktop;
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.err();
    ASSERT_NO_FATAL_FAILURE(a_killed_compositor_comes_back(desktop));
    // After a restart, SIGTERM still ends both parts.
    it_ends_on(desktop, SIGTERM);
}

// Whatever started the launcher may have left SIGCHLD ignored, which has its parts reaped
// unasked: they are waited for all the same, so a killed compositor is started again and
// Ctrl-C then ends everything.
TEST(Desktop, AnIgnoredChildSignalItInheritedChangesNothing) {
    RunningDesktop desktop;
    // env sets SIGCHLD to ignored and then runs the launcher, which inherits that disposition.
    desktop.run_through({"/usr/bin/env", "--ignore-signal=CHLD"});
    desktop.start({example_shell()});
    ASSERT_TRUE(desktop.up()) << desktop.err();
    ASSERT_NO_FATAL_FAILURE(a_killed_compositor_comes_back(desktop));
    it_ends_on(desktop, SIGINT);
}

// Or it may have left the stop signals blocked: each still ends the desktop.
TEST(Desktop, StopSignalsItInheritedBlockedStillEndIt) {
    // A fresh desktop for each stop signal, each started with all three signals blocked by env.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        RunningDesktop desktop;
        desktop.run_through({"/usr/bin/env", "--block-signal=INT,TERM,HUP"});
        desktop.start({example_shell()});
        ASSERT_TRUE(desktop.up()) << desktop.err();
        it_ends_on(desktop, signal);
        // Blocked or not, the end is reported as interrupted.
        EXPECT_NE(desktop.err().find("velmora: the desktop exited (interrupted)\n"), std::string::npos)
            << sigabbrev_np(signal) << "\n" << desktop.err();
    }
}

// /bin/false as the compositor makes every desktop fail, so the launcher counts five failures and
// stops with status 1.
TEST(Desktop, FiveFailedDesktopsInARowGiveUp) {
    RunningDesktop desktop;
    desktop.set("VELMORA_COMPOSITOR", "/bin/false");
    desktop.start({example_shell()});
    // 60 s leaves room for the waits between the five attempts.
    EXPECT_EQ(desktop.status(60s), 1) << desktop.err();
    const std::string err = desktop.err();
    // Each failure names the exit status and says the session document never appeared.
    EXPECT_NE(err.find("velmora: the compositor exited (exit status: 1); the compositor's session document at " +
                       desktop.session_path() + " never turned up.\n"),
              std::string::npos)
        << err;
    // The first retry waits 1 s and the fourth waits 8 s.
    for (const char* line : {"velmora: starting the desktop again in 1s \u2014 that is failure 1 of 5 in a row.\n",
                             "velmora: starting the desktop again in 8s \u2014 that is failure 4 of 5 in a row.\n"})
        EXPECT_NE(err.find(line), std::string::npos) << err;
    // These two lines are the last the launcher writes.
    EXPECT_TRUE(err.ends_with("velmora: 5 desktops in a row have failed, so this one is not being started again.\n"
                              "velmora: every one of them said why above.\n"))
        << err;
    EXPECT_FALSE(desktop.anything_left());
}

TEST(Desktop, AnEngineThatCannotStartIsNamed) {
    RunningDesktop desktop;
    desktop.set("VELMORA_STAND_IN_ENGINE_EXIT", "3");
    desktop.start({example_shell()});
    EXPECT_TRUE(desktop.says("velmora: the engine exited (exit status: 3); the engine's broker socket at " +
                             desktop.runtime() + "/broker never turned up.\nThe engine is " + built("testing/engine") +
                             "/chrome and its own output is above"))
        << desktop.err();
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
}

// A TypeScript shell, which the builder must build first.
std::string a_shell_to_build(const RunningDesktop& desktop) {
    // The .ts extension is what sends this file to the builder.
    const std::string file = desktop.folder().at("mine.ts");
    put(file, "export const shell = 1;\n");
    return file;
}

TEST(Desktop, ASlowBuildStartsOnTheSplashAndGivesWay) {
    RunningDesktop desktop;
    const std::string source_file = a_shell_to_build(desktop);
    // A 300 ms build delay keeps the build running while the desktop comes up, so the splash is
    // shown first.
    desktop.set("VELMORA_STAND_IN_BUILDER_DELAY_MS", "300");
    desktop.start({source_file});
    // The progress document as the page sees it, state by state.
    std::vector<std::string> seen;
    const std::string progress = desktop.runtime() + "/splash/progress.json";
    // Each poll parses the progress document and appends its state only when it differs from the
    // last one seen, so repeated reads collapse and a read that fails to parse adds nothing.
    eventually([&] {
        auto document = json::parse(contents(progress));
        const json::Value* state = document ? document->find("state") : nullptr;
        if (state && state->kind() == json::Value::Kind::String && (seen.empty() || seen.back() != state->as_string()))
            seen.push_back(state->as_string());
        return !seen.empty() && seen.back() == "built";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"starting", "resolving", "bundling", "built"}));
    ASSERT_TRUE(desktop.up()) << desktop.err();
    EXPECT_NE(desktop.out().find("the shell is still building, so the desk starts on the splash\nshell: " +
                                 desktop.runtime() + "/splash/shell.js\n"),
              std::string::npos)
        << desktop.out();
    ASSERT_TRUE(desktop.says("the splash gave way to ")) << desktop.err();
    const auto loads = desktop.engine_records("load_shell");
    ASSERT_EQ(loads.size(), 1u);
    const std::string root = loads[0].find("root")->as_string();
    EXPECT_TRUE(root.starts_with(desktop.folder().at("cache") + "/velmora/shells/")) << root;
    EXPECT_NE(desktop.out().find("the splash gave way to " + root + "/shell.js\n"), std::string::npos);
    // The stand-in records the ending once it made the mark the launcher waits for.
    EXPECT_TRUE(eventually([&] { return !desktop.engine_records("splash_ended").empty(); }));
    // The ending is recorded once only.
    EXPECT_EQ(desktop.engine_records("splash_ended").size(), 1u);
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
}

TEST(Desktop, AFailedSlowBuildLeavesTheDeskOnTheSplash) {
    RunningDesktop desktop;
    const std::string source_file = a_shell_to_build(desktop);
    // A 600 ms delay lets the desk reach the splash before the build fails.
    desktop.set("VELMORA_STAND_IN_BUILDER_DELAY_MS", "600");
    desktop.set("VELMORA_STAND_IN_BUILDER_FAIL", "no such module");
    desktop.start({source_file});
    ASSERT_TRUE(desktop.says("velmora: the desk stays on the splash: the shell did not build: no such module\n"))
        << desktop.err();
    // The page reads the failure from this exact document: the state, the supervising launcher's
    // pid and the reason.
    EXPECT_TRUE(eventually([&] {
        return contents(desktop.runtime() + "/splash/progress.json") ==
               R"({"state":"failed","supervisor":)" + std::to_string(desktop.pid()) + R"(,"why":"the shell did not build: no such module"})";
    })) << contents(desktop.runtime() + "/splash/progress.json");
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
}

TEST(Desktop, AnEmptyRuntimeDirectoryIsTheWorkingDirectoryForTheRuntimeFolderAndTheSocket) {
    RunningDesktop desktop;
    // An empty XDG_RUNTIME_DIR has the launcher use its working directory, given here as the
    // second argument to start.
    desktop.set("XDG_RUNTIME_DIR", "");
    const std::string here = desktop.folder().at("here");
    std::filesystem::create_directory(here);
    ::chmod(here.c_str(), 0700);
    desktop.start({example_shell()}, here);
    const std::string pid = std::to_string(desktop.pid());
    // The parts are handed the same folder, so the desktop comes up and answers there.
    ASSERT_TRUE(desktop.up()) << desktop.out() << desktop.err();
    const std::string socket = here + "/velmora-ipc." + pid + ".sock";
    EXPECT_NE(desktop.out().find("VELMORA_SOCK=" + socket + "\n"), std::string::npos) << desktop.out();
    // The launcher's own folder, velmora-<pid>, holds bin and session.json.
    EXPECT_TRUE(std::filesystem::is_directory(here + "/velmora-" + pid + "/bin"));
    EXPECT_TRUE(std::filesystem::exists(here + "/velmora-" + pid + "/session.json"));
    const std::string answer = desktop.folder().at("answer");
    const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A second launcher run as which-shell reaches the desktop through the socket alone and
    // answers with the shell path.
    const pid_t asking = spawn_program({built("packages/velmora-launch/velmora"), "which-shell"},
                                       {"VELMORA_SOCK=" + socket}, {.output = out, .errors = out});
    ::close(out);
    ASSERT_GT(asking, 0);
    int status = -1;
    ::waitpid(asking, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(answer);
    EXPECT_EQ(contents(answer), example_shell() + "\n");
    desktop.signal(SIGINT);
    EXPECT_EQ(desktop.status(), 1);
    EXPECT_FALSE(desktop.anything_left());
}

// What lies under `folder`, as paths relative to it.
std::set<std::string> under(const std::string& folder) {
    // Errors are ignored, so a missing folder gives an empty set.
    std::set<std::string> found;
    std::error_code ignored;
    for (auto at = std::filesystem::recursive_directory_iterator(folder, ignored);
         at != std::filesystem::recursive_directory_iterator(); at.increment(ignored))
        found.insert(std::filesystem::relative(at->path(), folder).string());
    return found;
}

TEST(Desktop, AStartThatFailsLeavesNothingOfItsOwnBehind) {
    // Either way the seat is refused too, so that a build slowed past its half second by a
    // busy machine still ends the start.
    const std::string refused_seat = "velmora: VELMORA_SOFTWARE_COMPOSITING is \"maybe\"; it takes yes or no\n";
    const struct {
        const char* how;
        std::vector<std::pair<std::string, std::string>> variables;
        std::vector<std::string> says;  // one of these
    } cases[] = {
        {"a build that fails at once",
         {{"VELMORA_STAND_IN_BUILDER_FAIL", "no such module"}},
         {"velmora: the shell did not build: no such module", refused_seat}},
        {"a seat refused while the shell still builds on the splash",
         {{"VELMORA_STAND_IN_BUILDER_DELAY_MS", "600"}},
         {refused_seat}},
    };
    for (const auto& c : cases) {
        RunningDesktop desktop;
        desktop.set("OZONE", "drm");
        desktop.set("VELMORA_SOFTWARE_COMPOSITING", "maybe");
        for (const auto& [name, value] : c.variables) desktop.set(name, value);
        // Another desktop's things, which stay.
        put(desktop.folder().at("runtime") + "/velmora-ipc.1.sock", "");
        const std::string state = desktop.folder().at("home") + "/.local/state/velmora";
        // The seat case first makes the state folder holding a profile.lock, to show that an
        // existing lock is left as it was.
        const bool held_before = std::string(c.how).starts_with("a seat");
        if (held_before) {
            std::filesystem::create_directories(state);
            put(state + "/profile.lock", "");
        }
        desktop.start({a_shell_to_build(desktop)});
        EXPECT_EQ(desktop.status(), 1) << c.how;
        EXPECT_TRUE(std::any_of(c.says.begin(), c.says.end(),
                                [&](const std::string& text) { return desktop.err().find(text) != std::string::npos; }))
            << c.how << "\n" << desktop.err();
        // The runtime folder ends up holding only the other desktop's socket.
        EXPECT_EQ(under(desktop.folder().at("runtime")), std::set<std::string>{"velmora-ipc.1.sock"}) << c.how;
        // Nothing the failed start made under home remains; in the seat case only the lock put
        // there beforehand is left.
        if (held_before) EXPECT_EQ(under(state), std::set<std::string>{"profile.lock"}) << c.how;
        else EXPECT_EQ(under(desktop.folder().at("home")), std::set<std::string>{}) << c.how;
    }
}

}  // namespace
}  // namespace velmora::launch::testing
