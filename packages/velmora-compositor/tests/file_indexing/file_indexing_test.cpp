// The file-index thread on a real home: it follows what shells do to the tree, walks again for
// a new `files.omit`, and starts from the list it wrote down.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/temp_folder.hpp"
#include "velmora/compositor/file_indexing/file_indexing.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using Paths = std::vector<std::string>;

// What the thread offers, shared with it: the thread outlives the test.
struct Offers {
    // lock guards latest and count. changed wakes waiters on each offer. latest is the last
    // offered set and count the number of offers.
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<const Offered> latest;
    std::size_t count = 0;
};

// Each test builds a home under a temporary folder and runs the index thread on it.
class FileIndexing : public ::testing::Test {
protected:
    // Creates the parent directories and then an empty file at path under the home.
    void put(const std::string& path) {
        std::filesystem::create_directories((home / path).parent_path());
        testing::put((home / path).string(), "");
    }

    // The index path, when given, is a list written down in an earlier session.
    void start(std::optional<std::filesystem::path> index = std::nullopt) {
        auto [sender, receiver] = thread_channel<Heard>();
        // A copy of the sender is kept so a test can send the thread a new omit set.
        omit_sender.emplace(sender);
        // The detached thread outlives the test, so it captures its own share of Offers rather
        // than the fixture.
        std::thread([home = home.string(), index, sender = std::move(sender), receiver = std::move(receiver),
                     offers = offers]() mutable {
            // Starts with an empty omit set. Each offer replaces latest, bumps count and wakes all
            // waiters.
            keep_the_index(home, index, config::Omit(), std::move(sender), std::move(receiver),
                           [offers](std::shared_ptr<const Offered> offered) {
                               std::lock_guard hold(offers->lock);
                               offers->latest = std::move(offered);
                               ++offers->count;
                               offers->changed.notify_all();
                           });
        }).detach();
    }

    // An empty query with no limit gives every offered path; directories end in a slash.
    Paths all(const Offered& offered) { return offered.search.find("", SIZE_MAX).paths; }

    // The offered paths once they are `want` and the walk is over, or the last offered.
    Paths offered_once(const Paths& want) {
        // Waits up to 10 s for an offer that is not mid-rebuild and equals want. On timeout it
        // returns the last offer, so the caller's comparison shows what was offered instead.
        std::unique_lock hold(offers->lock);
        offers->changed.wait_for(hold, 10s, [&] {
            return offers->latest && !offers->latest->in_rebuild && all(*offers->latest) == want;
        });
        return offers->latest ? all(*offers->latest) : Paths{};
    }

    // Runs the command through the shell; a nonzero status fails the test.
    void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    TempFolder folder;
    // The home path is only named here; put creates it, and the missing-home test points it
    // elsewhere.
    std::filesystem::path home = folder.path() / "home";
    std::shared_ptr<Offers> offers = std::make_shared<Offers>();
    std::optional<ThreadSender<Heard>> omit_sender;
};

// The hidden directory is never offered, and the paths come sorted.
TEST_F(FileIndexing, FollowsCopiesRemovalsAndRenamesInTheHome) {
    put("docs/a.txt");
    put("src/x/y.c");
    put(".hidden/z");
    start();
    ASSERT_EQ(offered_once({"docs/", "docs/a.txt", "src/", "src/x/", "src/x/y.c"}),
              (Paths{"docs/", "docs/a.txt", "src/", "src/x/", "src/x/y.c"}));

    const std::string h = "'" + home.string() + "'";
    // A copied tree is offered whole, down to its nested file.
    run("cp -r " + h + "/src " + h + "/copy");
    EXPECT_EQ(offered_once({"copy/", "copy/x/", "copy/x/y.c", "docs/", "docs/a.txt", "src/", "src/x/", "src/x/y.c"}),
              (Paths{"copy/", "copy/x/", "copy/x/y.c", "docs/", "docs/a.txt", "src/", "src/x/", "src/x/y.c"}));
    // A file made under a hidden name and then renamed into view is offered under its new name.
    run("rm -r " + h + "/copy && touch " + h + "/.report.tmp && mv " + h + "/.report.tmp " + h + "/report.txt");
    EXPECT_EQ(offered_once({"docs/", "docs/a.txt", "report.txt", "src/", "src/x/", "src/x/y.c"}),
              (Paths{"docs/", "docs/a.txt", "report.txt", "src/", "src/x/", "src/x/y.c"}));
    // A renamed directory's contents follow it, and a file made inside it right after is offered
    // too.
    run("mv " + h + "/src " + h + "/code && touch " + h + "/code/x/new.c");
    EXPECT_EQ(offered_once({"code/", "code/x/", "code/x/new.c", "code/x/y.c", "docs/", "docs/a.txt", "report.txt"}),
              (Paths{"code/", "code/x/", "code/x/new.c", "code/x/y.c", "docs/", "docs/a.txt", "report.txt"}));
    // Moved out of the home: gone, and nothing done to it there comes back.
    run("mv " + h + "/code '" + (folder.path() / "away").string() + "' && touch '" +
        (folder.path() / "away/x/later.c").string() + "'");
    // Nothing done to the moved-away tree comes back.
    EXPECT_EQ(offered_once({"docs/", "docs/a.txt", "report.txt"}), (Paths{"docs/", "docs/a.txt", "report.txt"}));
    // The index keeps following the home after the move.
    run("touch " + h + "/docs/b.txt");
    EXPECT_EQ(offered_once({"docs/", "docs/a.txt", "docs/b.txt", "report.txt"}),
              (Paths{"docs/", "docs/a.txt", "docs/b.txt", "report.txt"}));
}

TEST_F(FileIndexing, WalksAgainWithANewOmitSet) {
    put("keep/a");
    put("drop/b");
    put(".dot/c");
    log::Capture capture;
    start();
    ASSERT_EQ(offered_once({"drop/", "drop/b", "keep/", "keep/a"}), (Paths{"drop/", "drop/b", "keep/", "keep/a"}));
    // "drop" omits that directory, and "!.dot" brings the hidden .dot back in.
    auto omit = config::Omit::compile({"drop", "!.dot"});
    ASSERT_TRUE(omit);
    // Sending the new set makes the thread walk the home again and log why.
    ASSERT_TRUE(omit_sender->send(Heard{Heard::Omit{std::make_shared<const config::Omit>(*omit)}}));
    EXPECT_EQ(offered_once({".dot/", ".dot/c", "keep/", "keep/a"}), (Paths{".dot/", ".dot/c", "keep/", "keep/a"}));
    bool told = false;
    for (const auto& event : capture.events()) {
        told = told || event.message == "the desk's config moved `files.omit`, so the home is being walked again";
    }
    EXPECT_TRUE(told);
}

TEST_F(FileIndexing, OffersLastSessionsListWhileTheHomeIsWalked) {
    put("still/here");
    const auto index = folder.path() / "cache/velmora/file-index";
    std::filesystem::create_directories(index.parent_path());
    // A header line is followed by one path per line; two paths are listed, gone and still.
    testing::put(index.string(), "velmora-file-index 1\ngone\nstill\n");
    log::Capture capture;
    start(index);
    // gone is not in the home, so the walk drops it and adds still/here.
    EXPECT_EQ(offered_once({"still/", "still/here"}), (Paths{"still/", "still/here"}));
    // Once the walk ends, the file is rewritten with what the walk found. The EXPECT_EQ after it
    // shows the contents if that never happens.
    testing::eventually([&] { return testing::contents(index.string()) == "velmora-file-index 1\nstill\nstill/here\n"; });
    EXPECT_EQ(testing::contents(index.string()), "velmora-file-index 1\nstill\nstill/here\n");
    bool told = false;
    // The early offer is logged with its count, 2, taken from the written list.
    for (const auto& event : capture.events()) {
        told = told || (event.message == "a launcher has last session's list while the home is walked" &&
                        event.fields == std::vector<log::Field>{log::Field::plain("files", 2)});
    }
    EXPECT_TRUE(told);
}

TEST_F(FileIndexing, GivesUpWhenTheHomeCannotBeRead) {
    log::Capture capture;
    // Changing home before start points the thread at a path that does not exist.
    home = folder.path() / "missing";
    start();
    EXPECT_TRUE(testing::eventually([&] {
        for (const auto& event : capture.events())
            if (event.message == "the home directory could not be read, so a launcher has nothing to be offered") return true;
        return false;
    }));
    // Nothing is ever offered for an unreadable home.
    std::lock_guard hold(offers->lock);
    EXPECT_EQ(offers->latest, nullptr);
}

}  // namespace
}  // namespace velmora::compositor
