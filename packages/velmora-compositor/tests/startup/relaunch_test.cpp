// A compositor killed while its launched clients run, and the one started after it on the
// same launches record.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/running_compositor.hpp"
#include "velmora/compositor/startup/launches.hpp"

namespace velmora::compositor {
namespace {

using testing::contents;
using testing::eventually;
using testing::put;
using testing::run_program;
using testing::RunningCompositor;
using testing::TempFolder;
using testing::when_written;

// Lines in a file that grows by one line per start of a program.
std::size_t starts(const std::string& path) {
    // Each start of a client appends one line, so the number of newlines counts its starts.
    const std::string text = contents(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Reads the record as it stands on disk. A record that does not read adds a failure but still
// returns an empty record, so the caller keeps running.
launches::Record record_at(const std::string& path) {
    auto read = json::read<launches::Record>(contents(path), {});
    if (!read) {
        ADD_FAILURE() << "the launches record does not read: " << contents(path);
        return {};
    }
    return std::move(read).value();
}

// Waits until the record lists `count` clients.
launches::Record record_listing(const std::string& path, std::size_t count) {
    launches::Record record;
    // Polls until the count matches. The last record read is returned even on timeout, so the
    // caller's assertion prints what was there.
    eventually([&] {
        record = record_at(path);
        return record.clients.size() == count;
    });
    return record;
}

TEST(Relaunch, TheNextCompositorKeepsTheNameAndStartsAgainOnlyTheLostClients) {
    testing::adopt_orphans();
    TempFolder folder;
    // The record lies in the runtime folder, which must exist before the old record is written
    // into it.
    const std::string record = folder.at("runtime/launches.json");
    const std::string survivor_starts = folder.at("survivor");
    const std::string lost_starts = folder.at("lost");
    const std::string startup_runs = folder.at("startup");
    // Each client logs one line and then execs sleep, so its pid stays the one the compositor
    // launched.
    const std::vector<std::string> survivor = {"sh", "-c", "echo started >> " + survivor_starts + "; exec sleep 60"};
    const std::vector<std::string> lost = {"sh", "-c", "echo started >> " + lost_starts + "; exec sleep 60"};
    const std::string config = folder.at("config.json");
    // Says whether the session document was there when it ran.
    put(config, "{\"startup\": {\"commands\": [[\"sh\", \"-c\", \"if [ -e " + folder.at("session.json") +
                    " ]; then echo after >> " + startup_runs + "; else echo before >> " + startup_runs +
                    "; fi\"]]}}");

    RunningCompositor first(folder);
    std::filesystem::create_directory(first.runtime_dir());
    // What an earlier compositor left: two clients that are gone by now.
    launches::Record left{.wayland_display = "wayland-7"};
    left.clients[4'000'000'001u] = {.command = survivor, .started = 1};
    left.clients[4'000'000'002u] = {.command = lost, .started = 1};
    put(record, json::to_string(left));

    // The first compositor takes the display name wayland-7 from the record and launches both
    // clients again.
    first.start({"--launches", record, "--config", config});
    ASSERT_TRUE(first.published()) << first.log();
    EXPECT_NE(contents(first.session_path()).find("\"wayland_display\": \"wayland-7\""), std::string::npos);
    const launches::Record running = record_listing(record, 2);
    ASSERT_EQ(running.clients.size(), 2u) << contents(record);
    EXPECT_EQ(running.wayland_display, "wayland-7");
    pid_t survivor_pid = 0, lost_pid = 0;
    // Sorts the two pids by the command each one runs.
    for (const auto& [pid, launch] : running.clients) (launch.command == survivor ? survivor_pid : lost_pid) = pid;
    ASSERT_TRUE(survivor_pid != 0 && lost_pid != 0);
    ASSERT_TRUE(when_written(survivor_starts) && when_written(lost_starts) && when_written(startup_runs));

    EXPECT_EQ(first.stop(SIGKILL), -1);
    // Only the lost client is ended. The survivor keeps running with the start time the record
    // holds.
    testing::end_process(lost_pid);
    // Removes the first session document, so the check below sees the one the second compositor
    // wrote.
    std::filesystem::remove(first.session_path());

    RunningCompositor second(folder);
    second.start({"--launches", record, "--config", config});
    ASSERT_TRUE(second.published()) << second.log();
    EXPECT_NE(contents(second.session_path()).find("\"wayland_display\": \"wayland-7\""), std::string::npos)
        << second.log();
    // The survivor still matches its entry, so the second compositor relaunches only the lost
    // command and lists one client.
    const launches::Record now = record_listing(record, 1);
    ASSERT_EQ(now.clients.size(), 1u) << contents(record);
    EXPECT_EQ(now.clients.begin()->second.command, lost);
    // A client connecting at wayland-7 proves that the name is actually served.
    EXPECT_EQ(run_program({"wayland-info"}, second.client_environment("wayland-7")).status, 0);

    second.stop(SIGKILL);
    testing::end_process(survivor_pid);
    testing::end_process(static_cast<pid_t>(now.clients.begin()->first));

    EXPECT_EQ(starts(survivor_starts), 1u);
    // The survivor started once and the lost client twice, once under each compositor.
    EXPECT_EQ(starts(lost_starts), 2u);
    // Once per compositor, each time after its session document.
    EXPECT_EQ(contents(startup_runs), "after\nafter\n");
    // Both share the log: two lines of the first, one of the second.
    const std::string log = second.log();
    std::size_t relaunches = 0;
    // Moving past each match lets find count every occurrence in the shared log.
    for (std::size_t at = 0; (at = log.find("launching again a client the last compositor's crash took command=[\"sh\"",
                                            at)) != std::string::npos;
         ++at)
        ++relaunches;
    EXPECT_EQ(relaunches, 3u) << log;
}

}  // namespace
}  // namespace velmora::compositor
