/*
 * Tests the watch on a config file. The file's folder is watched, and only events that name the
 * file count. A burst of changes settles into one reload after quiet_period, and each reload calls
 * the load function once and sends its result on the watch's results channel. forward_the_reloads
 * carries those results from a thread of their own onto a channel the event loop reads. The tests
 * time the reloads against quiet_period and the shared patience limits.
 */
#include "velmora/compositor/startup/config_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/testing/eventually.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::contents;
using testing::put;
using testing::TempFolder;

TEST(ConfigWatch, TheFolderAndTheNameOfTheWatchedPath) {
    const struct {
        const char* path;
        WatchedPlace place;
    } cases[] = {
        {"/home/u/.config/velmora/velmora.json", {"/home/u/.config/velmora", "velmora.json"}},
        {"velmora.json", {".", "velmora.json"}},
        {"conf/velmora.json", {"conf", "velmora.json"}},
        {"/velmora.json", {"/", "velmora.json"}},
        {"conf/..", {"conf", std::nullopt}},
    };
    // A bare name is watched in ".", a file at the root in "/", and a path ending in ".." has a
    // folder but no name to match.
    for (const auto& c : cases) EXPECT_EQ(watched_place(c.path), c.place) << c.path;
}

TEST(ConfigWatch, OnlyEventsThatNameTheFileSignal) {
    auto [signals, received] = thread_channel<Unit>();
    const std::optional<std::string> name = "velmora.json";
    // Events are matched on the last path part, so a temporary sibling or a subfolder does not
    // signal, and neither does an error such as EOVERFLOW.
    notice_changes_to_the_file(FileEvent{{"/c/velmora.json.tmp"}}, name, signals);
    notice_changes_to_the_file(FileEvent{{"/c/sub"}}, name, signals);
    notice_changes_to_the_file(SysError(EOVERFLOW), name, signals);
    // A zero wait only polls what has already been sent.
    EXPECT_FALSE(received.receive_for(0ms).message);
    notice_changes_to_the_file(FileEvent{{"/c/x.tmp", "/c/velmora.json"}}, name, signals);
    EXPECT_TRUE(received.receive_for(0ms).message);
    // An event with several paths signals once when any of them names the file.
    EXPECT_FALSE(received.receive_for(0ms).message);
}

TEST(ConfigWatch, AFolderThatCannotBeWatchedIsAnError) {
    TempFolder folder;
    const std::string missing = folder.at("missing");
    auto watched = watch<std::string>(missing + "/velmora.json", [](const std::string&) { return std::string(); });
    ASSERT_FALSE(watched.ok());
    // The failure names the missing folder rather than the file, because the folder is what cannot
    // be watched.
    EXPECT_EQ(watched.error().message(),
              "could not read config file " + missing + ": No such file or directory (os error 2)");
}

class ConfigWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file exists before the watch starts, so the first change seen is the test's own.
        put(config(), "first");
        // The counter is shared and the lambda holds a copy of the pointer, so counting still
        // works after the watch moves to another thread.
        auto loads = loads_;
        auto watched = watch<std::string>(config(), [loads](const std::string& path) {
            ++*loads;
            return fs::exists(path) ? contents(path) : "missing";
        });
        ASSERT_TRUE(watched.ok()) << watched.error().message();
        // Kept in an optional so it can be built after the check above and handed to a thread in
        // the last test.
        watch_.emplace(std::move(watched).value());
    }

    std::string config() const { return folder_.at("velmora.json"); }

    // The next result if one comes within the limit.
    std::optional<std::string> next(std::chrono::milliseconds limit = velmora::testing::patience) {
        return watch_->results.receive_for(limit).message;
    }

    // Replaces the file through another name, as editors and tools do.
    void replace(const std::string& text) {
        put(config() + ".tmp", text);
        ASSERT_EQ(std::rename((config() + ".tmp").c_str(), config().c_str()), 0);
    }

    TempFolder folder_;
    std::shared_ptr<std::atomic<int>> loads_ = std::make_shared<std::atomic<int>>(0);
    std::optional<ConfigWatch<std::string>> watch_;
};

TEST_F(ConfigWatchTest, AReplacedFileGivesOneReloadAfterTheQuietPeriod) {
    put(config() + ".tmp", "second");
    EXPECT_EQ(next(300ms), std::nullopt);  // writing another name alone is no change

    const auto renamed = Clock::now();
    ASSERT_EQ(std::rename((config() + ".tmp").c_str(), config().c_str()), 0);
    EXPECT_EQ(next(), "second");
    const auto after = Clock::now() - renamed;
    EXPECT_GE(after, quiet_period);
    EXPECT_LT(after, velmora::testing::at_once);
    // Loading reads the file, which must not count as a change.
    EXPECT_EQ(next(400ms), std::nullopt);
    // A single load also shows that starting the watch does not load the file.
    EXPECT_EQ(*loads_, 1);
}

TEST_F(ConfigWatchTest, ABurstOfWritesGivesOneReload) {
    // A busy machine can stretch a pause past the quiet period, and each such pause may
    // rightly end a burst: only those may add a reload.
    int stretched = 0;
    // The last write began before its change could be seen, and ended after it was.
    Clock::time_point began;
    Clock::time_point last;
    for (int i = 0; i < 6; ++i) {
        // Counts each gap between writes that reached quiet_period and so could close a burst on
        // its own.
        if (i > 0 && Clock::now() - last >= quiet_period) ++stretched;
        began = Clock::now();
        put(config(), "edit " + std::to_string(i));
        last = Clock::now();
        std::this_thread::sleep_for(30ms);
    }
    std::vector<std::string> reloads;
    Clock::time_point final_one;
    // Waited for until the last edit is loaded; then any reload that still comes is one too many.
    while (auto result = next(reloads.empty() || reloads.back() != "edit 5" ? velmora::testing::patience : 400ms)) {
        reloads.push_back(*result);
        final_one = Clock::now();
    }
    ASSERT_FALSE(reloads.empty());
    EXPECT_EQ(reloads.back(), "edit 5");
    // The last reload may come no sooner than quiet_period after the last write began.
    EXPECT_GE(final_one - began, quiet_period);
    EXPECT_LE(reloads.size(), 1u + stretched);
    // Each reload calls the load function exactly once.
    EXPECT_EQ(*loads_, static_cast<int>(reloads.size()));
}

TEST_F(ConfigWatchTest, RemovingAndWritingAgainEachReload) {
    fs::remove(config());
    // Removing the file is a change, and the load function reports it as "missing".
    EXPECT_EQ(next(), "missing");
    replace("back");
    EXPECT_EQ(next(), "back");
    fs::permissions(config(), fs::perms::owner_read);  // an attribute change counts
    EXPECT_EQ(next(), "back");
}

TEST_F(ConfigWatchTest, OtherFilesAndSubfoldersAreNotWatched) {
    put(folder_.at("other.json"), "x");
    fs::create_directory(folder_.at("sub"));
    put(folder_.at("sub/velmora.json"), "x");
    EXPECT_EQ(next(400ms), std::nullopt);
    EXPECT_EQ(*loads_, 0);
}

TEST_F(ConfigWatchTest, TheForwardingThreadWakesTheEventLoop) {
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop.ok());
    auto [sender, receiver] = channel<std::string>();
    std::vector<std::string> adopted;
    // The first result stops the loop, so exactly one reload is expected.
    auto registration = loop->insert_channel<std::string>(std::move(receiver), [&](ChannelEvent<std::string> event) -> Handled {
        if (auto* loaded = std::get_if<std::string>(&event)) adopted.push_back(*loaded);
        loop->stop();
        return Unit{};
    });
    ASSERT_TRUE(registration.ok());
    // Stops the loop after the patience limit, so run returns even when no result arrives.
    auto timeout = loop->insert_timer(Clock::now() + velmora::testing::patience, [&](Instant) {
        loop->stop();
        return TimeoutAction::drop();
    });
    ASSERT_TRUE(timeout.ok());
    ASSERT_TRUE(Thread::spawn_detached("<unnamed>", [watch = std::move(*watch_), loop_end = std::move(sender)]() mutable {
                    forward_the_reloads(std::move(watch), std::move(loop_end));
                }).ok());
    // The watch's contents now belong to the detached thread; reset only clears the moved-from
    // value.
    watch_.reset();

    replace("through the loop");
    ASSERT_TRUE(loop->run({}).ok());
    EXPECT_EQ(adopted, std::vector<std::string>{"through the loop"});
}

}  // namespace
}  // namespace velmora::compositor
