// Moves of popups held for a commit go out stamped with the frames published in it.
#include "velmora/compositor/windows/held_moves.hpp"

#include <gtest/gtest.h>

namespace velmora::compositor {
namespace {

using protocol::AppFrame;
using protocol::HostMessage;

TEST(HeldMoves, EachPlacementCarriesTheCommitsFramesReplacingOlderOnesOfTheSameWindow) {
    HostMessage::PopupPlaced moved{.app_id = "app-3", .parent = "app-1", .frames = {{"app-1", 4}, {"app-9", 2}}};
    std::vector<HostMessage> held{HostMessage(moved), HostMessage(HostMessage::AppClosed{"app-7"})};
    const auto sent = stamped_moves(held, {{"app-1", 5}, {"app-3", 1}});
    ASSERT_EQ(sent.size(), 2u);
    const auto& stamped = std::get<HostMessage::PopupPlaced>(sent[0]);
    EXPECT_EQ(stamped.frames, (std::vector<AppFrame>{{"app-9", 2}, {"app-1", 5}, {"app-3", 1}}));
    EXPECT_EQ(sent[1], held[1]) << "other messages go out as they were";
    EXPECT_TRUE(stamped_moves({}, {{"app-1", 5}}).empty()) << "frames with no move to join are dropped";
}

}  // namespace
}  // namespace velmora::compositor
