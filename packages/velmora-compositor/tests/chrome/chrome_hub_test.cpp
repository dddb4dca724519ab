// The hub every thread shares: the theme turnover, the desk's lock, frame syncing and moves.
#include "velmora/compositor/chrome/chrome_hub.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/hub_fixture.hpp"
#include "velmora/compositor/lock/desk_lock.hpp"

namespace velmora::compositor {
namespace {

using protocol::HostMessage;
using protocol::Theme;

// Fixture for hub tests; each connection it agrees is added straight to the hub's chrome list,
// with no handshake.
class ChromeHubTest : public testing::HubFixture {
protected:
    // An agreed connection whose far end the test holds.
    SharedWriter agree() {
        // The socketpair's first end becomes the hub's writer and the second stays with the test,
        // so the test plays the page's side of the link.
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        pages_.emplace_back(ends[1]);
        auto writer = std::make_shared<ChromeWriter>(OwnedFd(ends[0]));
        // A new chrome starts with its second field false, which the move test below relies on: a
        // fresh page does not sync frames until chrome_syncs_frames marks it.
        hub_->chromes.with([&writer](std::vector<Chrome>& list) { list.push_back(Chrome{writer, false}); });
        return writer;
    }
    // Keeps the test-held ends open for as long as the fixture lives.
    std::vector<OwnedFd> pages_;
};

// Even with no chrome agreed, the client is still asked, with an empty identity list; once two
// agree, one theme message goes out and both identities are listed in the order they agreed.
TEST_F(ChromeHubTest, TheThemeTurnoverIsAskedForEvenWhenTheThemeStays) {
    hub_->take_up_the_theme(Theme::Dark);
    EXPECT_TRUE(told().empty());
    EXPECT_EQ(asked(), (std::vector<ClientRequest>{client_request::ThemeChanged{Theme::Dark, {}}}));

    const auto first = agree();
    const auto second = agree();
    hub_->take_up_the_theme(Theme::Light);
    EXPECT_EQ(told(), Messages{HostMessage::Theme{Theme::Light}});
    EXPECT_EQ(asked(), (std::vector<ClientRequest>{
                           client_request::ThemeChanged{Theme::Light, {first->identity(), second->identity()}}}));
}

// Only Open counts as unlocked; the lock slot fills once and refuses a second state.
TEST_F(ChromeHubTest, TheDeskCountsAsLockedWhileLockedOrChecking) {
    EXPECT_FALSE(hub_->the_desk_is_locked());
    auto lock = std::make_shared<LockState>();
    ASSERT_TRUE(hub_->lock.fill(lock));
    EXPECT_FALSE(hub_->lock.fill(std::make_shared<LockState>()));
    for (auto [state, locked] : {std::pair{DeskLock::Open, false}, {DeskLock::Locked, true}, {DeskLock::Checking, true}}) {
        lock->set(state);
        EXPECT_EQ(hub_->the_desk_is_locked(), locked);
    }
}

// The move is held only when there is at least one agreed page, every agreed page syncs frames and
// the engine can; each of the first three calls misses one of these and is told at once.
TEST_F(ChromeHubTest, AMoveWaitsOnlyWhileEveryAgreedPageAndTheEngineSyncFrames) {
    std::vector<HostMessage> held;
    const HostMessage move = HostMessage::AppClosed{"app-1"};

    tell_the_move(*hub_, true, held, move);  // nobody agreed
    const auto first = agree();
    tell_the_move(*hub_, true, held, move);  // the page does not sync
    hub_->chrome_syncs_frames(first.get(), true);
    tell_the_move(*hub_, false, held, move);  // the engine cannot
    EXPECT_EQ(told().size(), 3u);
    EXPECT_TRUE(held.empty());

    tell_the_move(*hub_, true, held, move);
    EXPECT_EQ(held.size(), 1u);
    EXPECT_TRUE(told().empty());

    const auto second = agree();
    // A null connection marks no page, so the second, unsynced page makes the next move go out at
    // once again.
    hub_->chrome_syncs_frames(nullptr, true);  // not a connection: changes nothing
    tell_the_move(*hub_, true, held, move);
    EXPECT_EQ(told().size(), 1u);
}

}  // namespace
}  // namespace velmora::compositor
