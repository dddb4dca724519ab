// The shell's wait for a window's next presented frame, and the once-per-window set.
#include "velmora/compositor/engine/presentations.hpp"

#include <gtest/gtest.h>

#include "velmora/compositor/engine/once_per_window.hpp"

namespace velmora::compositor {
namespace {

using presentations::Committed;
using presentations::Pending;
using presentations::Presentations;

// committed takes the window, an answer number and the frame the engine showed before, or nothing.
TEST(Presentations, AFirstFrameIsPresentedOnceTheEngineShowsALaterFrame) {
    Presentations waits;
    // presented is false for a window nobody waits for, and for one that appeared but has had no
    // commit yet.
    EXPECT_FALSE(waits.presented("app-1", 9)) << "nothing awaited";
    waits.appeared("app-1");
    EXPECT_FALSE(waits.presented("app-1", 9)) << "no counting commit yet";
    // The first commit fixes the awaited frame at 3. Only a presented frame above it answers the
    // wait, and once it does the wait is dropped.
    waits.committed("app-1", 0, 3);
    EXPECT_EQ(waits.awaited("app-1"), presentations::Awaited(Committed{3}));
    waits.committed("app-1", 0, 4);
    EXPECT_EQ(waits.awaited("app-1"), presentations::Awaited(Committed{3})) << "never moved by a later commit";
    EXPECT_FALSE(waits.presented("app-1", 3)) << "the frame the engine had before";
    EXPECT_TRUE(waits.presented("app-1", 4));
    EXPECT_FALSE(waits.awaited("app-1"));
    EXPECT_FALSE(waits.presented("app-1", 5)) << "told once";

    waits.appeared("app-2");
    // With no earlier frame, any presented frame answers the wait.
    waits.committed("app-2", 0, std::nullopt);
    EXPECT_TRUE(waits.presented("app-2", 1)) << "a window the engine had no frame of takes its first";
}

TEST(Presentations, AfterAResizeOnlyTheCommitAnsweringItCounts) {
    Presentations waits;
    waits.appeared("app-1");
    // After a resize to 5, a commit answering 3 is below it and leaves the wait pending. The
    // commit answering 6 moves the wait to frame 10.
    waits.resized("app-1", 5);
    waits.committed("app-1", 3, 10);
    EXPECT_EQ(waits.awaited("app-1"), presentations::Awaited(Pending{5}));
    EXPECT_FALSE(waits.presented("app-1", 11));
    waits.committed("app-1", 6, 10);
    EXPECT_EQ(waits.awaited("app-1"), presentations::Awaited(Committed{10}));
    waits.resized("app-1", 7);
    EXPECT_EQ(waits.awaited("app-1"), presentations::Awaited(Pending{7})) << "a new size starts the wait again";
    // forget drops the wait, so later commits do not bring it back.
    waits.forget("app-1");
    waits.committed("app-1", 9, 12);
    EXPECT_FALSE(waits.awaited("app-1")) << "a commit of a window nobody waits for changes nothing";
}

// first is true the first time a window is named, and again after forget.
TEST(OncePerWindow, IsTrueOncePerWindowUntilItIsForgotten) {
    once_per_window::OncePerWindow warned;
    EXPECT_TRUE(warned.first("app-1"));
    EXPECT_FALSE(warned.first("app-1"));
    EXPECT_TRUE(warned.first("app-2"));
    warned.forget("app-1");
    EXPECT_TRUE(warned.first("app-1"));
}

}  // namespace
}  // namespace velmora::compositor
