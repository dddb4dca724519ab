/*
 * Drives the cast lifecycle: end() and changed() update a Lifecycle in place and return the Steps
 * the caller must emit, in that order. Ending always emits Streaming{false} before Ended when
 * streaming was on, and emits nothing once ended. Stream states announce Ready once on the first
 * Paused, toggle Streaming only on real transitions, and turn an Unconnected after the
 * announcement, or any Error, into a Failed end.
 */
#include "velmora/compositor/casting/lifecycle.hpp"

#include <gtest/gtest.h>

namespace velmora::compositor::casting::lifecycle {
namespace {

using Steps = std::vector<Step>;
const Ended stopped{Ended::Kind::Stopped, {}};
const Ended left{Ended::Kind::ConsumerLeft, {}};

// In the Lifecycle braces the third field is streaming and the fourth ended, as the cases and
// checks show.
TEST(CastLifecycle, EndingHappensOnceAndStopsStreamingFirst) {
    struct Case {
        const char* name;
        Lifecycle before;
        Steps steps;
    };
    const Case cases[] = {
        {"paused", {0, true, false, false}, {{Step::Ended{stopped}}}},
        {"streaming", {1, true, true, false}, {{Step::Streaming{false}}, {Step::Ended{stopped}}}},
        {"never announced", {}, {{Step::Ended{stopped}}}},
        {"already ended", {0, true, false, true}, {}},
    };
    // After each case ended is true and streaming false, even in the already-ended case, which
    // returns no steps.
    for (const auto& c : cases) {
        Lifecycle lifecycle = c.before;
        EXPECT_EQ(end(lifecycle, stopped), c.steps) << c.name;
        EXPECT_TRUE(lifecycle.ended) << c.name;
        EXPECT_FALSE(lifecycle.streaming) << c.name;
    }
    // A second reason after the end is dropped.
    Lifecycle lifecycle;
    (void)end(lifecycle, left);
    // The first end, with left, already set ended, so a later reason yields nothing.
    EXPECT_EQ(end(lifecycle, stopped), Steps{});
}

TEST(CastLifecycle, StreamStatesAnnounceToggleStreamingAndEnd) {
    Lifecycle lifecycle;
    // Before any Paused, both Connecting and Unconnected stay silent; the first Paused announces
    // Ready with the node id it was given.
    EXPECT_EQ(changed(lifecycle, StreamState::Connecting, 0, ""), Steps{});
    EXPECT_EQ(changed(lifecycle, StreamState::Unconnected, 0, ""), Steps{}) << "not yet announced";
    EXPECT_EQ(changed(lifecycle, StreamState::Paused, 42, ""), (Steps{{Step::Ready{42}}}));
    EXPECT_EQ(changed(lifecycle, StreamState::Paused, 42, ""), Steps{}) << "announced once";
    EXPECT_EQ(changed(lifecycle, StreamState::Streaming, 42, ""), (Steps{{Step::Streaming{true}}}));
    EXPECT_EQ(changed(lifecycle, StreamState::Streaming, 42, ""), Steps{});
    EXPECT_EQ(changed(lifecycle, StreamState::Paused, 42, ""), (Steps{{Step::Streaming{false}}}));
    EXPECT_EQ(changed(lifecycle, StreamState::Streaming, 42, ""), (Steps{{Step::Streaming{true}}}));
    // Losing the connection while streaming first turns streaming off, then ends with a fixed
    // failure text.
    EXPECT_EQ(changed(lifecycle, StreamState::Unconnected, 42, ""),
              (Steps{{Step::Streaming{false}}, {Step::Ended{{Ended::Kind::Failed, "PipeWire disconnected the stream"}}}}));
    EXPECT_EQ(changed(lifecycle, StreamState::Paused, 42, ""), Steps{}) << "nothing after the end";
    EXPECT_EQ(changed(lifecycle, StreamState::Error, 42, "gone"), Steps{});

    // An Error on a fresh lifecycle ends at once with the given text, and with no Streaming step
    // because streaming never began.
    Lifecycle failing;
    EXPECT_EQ(changed(failing, StreamState::Error, 0, "no memory"),
              (Steps{{Step::Ended{{Ended::Kind::Failed, "no memory"}}}}));
}

}  // namespace
}  // namespace velmora::compositor::casting::lifecycle
