// The lock through the whole compositor: a passphrase checked by PAM, a compositor that went
// while locked coming back locked (that desktop alone), and a real client's idle inhibitor
// holding the lock off.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/chrome_page.hpp"
#include "support/real_clients.hpp"
#include "support/process_usage.hpp"
#include "support/running_compositor.hpp"
#include "lock/pam_folder.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::has;
using testing::line_of;
using testing::RunningCompositor;
using testing::TempFolder;

// The exact lines the pages read for the lock's state.
const std::string locked_true = R"({"type":"locked","locked":true})";
const std::string locked_false = R"({"type":"locked","locked":false})";

// Points the compositor at the test's PAM setup and its configuration file.
std::vector<std::string> with_pam(const testing::PamFolder& pam, const std::string& config) {
    return {"--pam-confdir", pam.confdir().string(), "--config", config};
}

// Greets with protocol version 1; the desk counts as locked only if the greeting's last line is
// the locked line.
bool greeted_locked(ChromePage& page) {
    page.say(R"({"type":"hello","protocol_version":1})");
    const auto greeting = page.greeting();
    return !greeting.empty() && greeting.back() == locked_true;
}

// The first compositor locks and is killed once the note exists. SIGKILL gives it no orderly
// shutdown, so the note stays behind. The session document the killed process left is removed
// before the second compositor starts in the same folder.
TEST(LockProgram, ACompositorThatWentWhileLockedComesBackLockedAndPamOpensIt) {
    testing::PamFolder pam;
    pam.matrix("velmora");
    TempFolder folder;
    testing::put(folder.at("config.json"), "{}");
    {
        RunningCompositor first(folder);
        first.start(with_pam(pam, folder.at("config.json")));
        ASSERT_TRUE(first.published()) << first.log();
        ChromePage page(first.chrome_socket());
        ASSERT_TRUE(page.valid());
        EXPECT_FALSE(greeted_locked(page));
        page.say(R"({"type":"lock"})");
        ASSERT_TRUE(line_of(page, "locked", [](const std::string& line) { return line == locked_true; })) << first.log();
        // The note is written off the event loop, a moment after the pages hear of the lock.
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(folder.at("desk.locked")); })) << first.log();
        first.stop(SIGKILL);
        std::filesystem::remove(first.session_path());
    }

    RunningCompositor compositor(folder);
    compositor.start(with_pam(pam, folder.at("config.json")));
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    // The second compositor reads the note and greets locked.
    EXPECT_TRUE(greeted_locked(page)) << compositor.log();
    // A refusal restates the lock; the right passphrase then opens the desk.
    page.say(R"({"type":"unlock","passphrase":"hunter2-wrong"})");
    EXPECT_TRUE(line_of(page, "locked", [](const std::string& line) { return line == locked_true; })) << compositor.log();
    page.say(R"({"type":"unlock","passphrase":")" + testing::right_passphrase + R"("})");
    EXPECT_TRUE(line_of(page, "locked", [](const std::string& line) { return line == locked_false; })) << compositor.log();
    EXPECT_TRUE(compositor.log_shows("a passphrase this desktop did not take; it stays locked")) << compositor.log();
    // Neither the right passphrase nor the wrong one's prefix may appear anywhere in the log.
    EXPECT_FALSE(has(compositor.log(), testing::right_passphrase)) << "a passphrase is never logged";
    EXPECT_FALSE(has(compositor.log(), "hunter2")) << "a passphrase is never logged";
    compositor.stop();
}

// The second desktop shares the runtime folder but has its own folder. It greets open, so the
// first desktop's lock reaches only that desktop.
TEST(LockProgram, ALockedDesktopLeavesAnotherInTheSameRuntimeFolderOpen) {
    testing::PamFolder pam;
    pam.matrix("velmora");
    TempFolder folder;
    testing::put(folder.at("config.json"), "{}");
    RunningCompositor first(folder);
    first.start(with_pam(pam, folder.at("config.json")));
    ASSERT_TRUE(first.published()) << first.log();
    ChromePage first_page(first.chrome_socket());
    ASSERT_TRUE(first_page.valid());
    EXPECT_FALSE(greeted_locked(first_page));
    first_page.say(R"({"type":"lock"})");
    ASSERT_TRUE(line_of(first_page, "locked", [](const std::string& line) { return line == locked_true; })) << first.log();

    // A second desktop of the same user: its own session document, the same runtime folder.
    TempFolder other;
    RunningCompositor second(other);
    second.start(with_pam(pam, folder.at("config.json")), {"XDG_RUNTIME_DIR=" + first.runtime_dir()});
    ASSERT_TRUE(second.published()) << second.log();
    ChromePage page(second.chrome_socket());
    ASSERT_TRUE(page.valid());
    EXPECT_FALSE(greeted_locked(page)) << second.log();
    second.stop();
    first.stop();
}

// The note is written off the event loop: a FIFO standing where it goes holds no client's round
// trip, and after lock, open and lock again the note stands, written whole.
TEST(LockProgram, TheNoteOutlivesABurstAndAFifoWhereItGoesHoldsNoRoundTrip) {
    testing::PamFolder pam;
    pam.matrix("velmora");
    TempFolder folder;
    testing::put(folder.at("config.json"), "{}");
    const std::string note = folder.at("desk.locked");
    // The FIFO stands where the note goes. Opening a FIFO for writing waits for a reader, so a
    // note written on the event loop would stall every client's round trip.
    ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
    RunningCompositor compositor(folder);
    compositor.start(with_pam(pam, folder.at("config.json")));
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    EXPECT_FALSE(greeted_locked(page)) << "a FIFO is no note";

    const auto locked = [&](const std::string& state) {
        return line_of(page, "locked", [&](const std::string& line) { return line == state; }).has_value();
    };
    page.say(R"({"type":"lock"})");
    ASSERT_TRUE(locked(locked_true)) << compositor.log();
    const auto began = std::chrono::steady_clock::now();
    // wayland-info makes its round trips while the note is being written, and it has to finish
    // within at_once.
    const testing::Ran info = testing::run_program({"wayland-info"}, compositor.client_environment());
    EXPECT_EQ(info.status, 0) << info.output;
    // A loop that waits on the FIFO waits until the test ends.
    EXPECT_LT(std::chrono::steady_clock::now() - began, velmora::testing::at_once)
        << "a client's round trips while the note is written";

    page.say(R"({"type":"unlock","passphrase":")" + testing::right_passphrase + R"("})");
    ASSERT_TRUE(locked(locked_false)) << compositor.log();
    page.say(R"({"type":"lock"})");
    ASSERT_TRUE(locked(locked_true)) << compositor.log();
    EXPECT_TRUE(testing::eventually([&] {
        struct stat status {};
        // lstat keeps the check on the path itself. The note must end as a regular file with "0\n"
        // in place of the FIFO.
        return ::lstat(note.c_str(), &status) == 0 && S_ISREG(status.st_mode) && testing::contents(note) == "0\n";
    })) << compositor.log();
    compositor.stop();
}

TEST(LockProgram, ARealClientsIdleInhibitorHoldsTheLockOffUntilItGoes) {
    testing::PamFolder pam;
    pam.matrix("velmora");
    TempFolder folder;
    // The desk locks itself after four idle seconds.
    testing::put(folder.at("config.json"), R"({"idle": {"lock_after_seconds": 4}})");
    RunningCompositor compositor(folder);
    compositor.start(with_pam(pam, folder.at("config.json")));
    ASSERT_TRUE(compositor.published()) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    ASSERT_TRUE(page.valid());
    EXPECT_FALSE(greeted_locked(page));

    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const std::string output = folder.at("idle-client");
    // Runs the window client in "inhibit" mode. Its standard input is the pipe's read end, so the
    // test can tell it to release.
    const pid_t client = testing::spawn_client({VELMORA_WINDOW_CLIENT, "inhibit"}, compositor.client_environment(), output, input[0]);
    ::close(input[0]);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(testing::when_written(output));
    ASSERT_TRUE(testing::eventually([&] { return has(testing::contents(output), "inhibiting"); }))
        << testing::contents(output);
    // Activity after the inhibitor exists starts the idle count from now.
    page.say(R"({"type":"activity"})");

    // Well past the lock's timeout, the held desk is still open.
    EXPECT_FALSE(line_of(page, "locked", [](const std::string& line) { return line == locked_true; }, 6s))
        << compositor.log();

    // Exactly the eight bytes of "release\n"; the client then destroys its inhibitor.
    ASSERT_EQ(::write(input[1], "release\n", 8), 8);
    // At the latest, the lock's timeout after the release.
    EXPECT_TRUE(line_of(page, "locked", [](const std::string& line) { return line == locked_true; },
                        4s + velmora::testing::at_once))
        << compositor.log();
    EXPECT_TRUE(compositor.log_shows("nothing holds this desktop awake now; it locks itself")) << compositor.log();
    ::close(input[1]);
    int status = 0;
    ::waitpid(client, &status, 0);
    compositor.stop();
}

// Each configuration sets a timeout the clock cannot count. The second blanks at the largest
// 64-bit unsigned value.
TEST(LockProgram, TimeoutsLongerThanTheClockHoldsNeverBlankLockOrSpin) {
    // Stored configurations the reader accepts; each timeout past what the clock can count.
    const char* configs[] = {
        R"({"idle": {"blank_after_seconds": 10000000000, "warn_before_seconds": 60, "lock_after_seconds": 10000000000}})",
        R"({"idle": {"blank_after_seconds": 18446744073709551615, "warn_before_seconds": 9223372037}})",
        R"({"idle": {"lock_after_seconds": 9223372037}})",
    };
    for (const char* config : configs) {
        SCOPED_TRACE(config);
        testing::PamFolder pam;
        pam.matrix("velmora");
        TempFolder folder;
        testing::put(folder.at("config.json"), config);
        RunningCompositor compositor(folder);
        compositor.start(with_pam(pam, folder.at("config.json")));
        ASSERT_TRUE(compositor.published()) << compositor.log();
        ChromePage page(compositor.chrome_socket());
        ASSERT_TRUE(page.valid());
        EXPECT_FALSE(greeted_locked(page)) << compositor.log();
        // Asks for the idle warnings, so a warning would reach this page if one were given.
        page.say(R"({"type":"system_request","id":9,"request":{"call":"idle_warnings"}})");

        // Two quiet seconds: nothing blanks, locks or warns, and the compositor idles.
        const auto spent = testing::cpu_time(compositor.pid());
        const auto from = std::chrono::steady_clock::now();
        std::vector<std::string> lines;
        // Reads lines until two seconds have passed, with each read given only the time still
        // left.
        for (auto left = 2000ms; left > 0ms;
             left = 2000ms - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from))
            if (auto line = page.line(left)) lines.push_back(std::move(*line));
        const auto took = std::chrono::steady_clock::now() - from;
        const auto used = testing::cpu_time(compositor.pid()) - spent;
        for (const std::string& line : lines) {
            EXPECT_NE(testing::type_of(line), "idle") << line;
            EXPECT_NE(line, locked_true);
            EXPECT_FALSE(has(line, "idle_warning")) << line;
        }
        // CPU used has to stay under a twentieth of the wall time, under 100 ms over two seconds,
        // which shows the timer is not firing over and over.
        EXPECT_LT(used * 20, took) << used.count() << " ms of CPU";
        EXPECT_FALSE(has(compositor.log(), "it locks itself")) << compositor.log();
        compositor.stop();
    }
}

}  // namespace
}  // namespace velmora::compositor
