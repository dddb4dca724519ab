// Desk sources read from text, and the forms cast events take in the logs.
#include "velmora/compositor/casting/source.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::compositor::casting {
namespace {

TEST(CastSource, DeskTextIsARegionOnlyWhenAllFourNumbersRead) {
    struct Case {
        const char* text;
        std::optional<BufferRect> region;
    };
    const Case cases[] = {
        {"0,0,1920x1080", BufferRect{0, 0, 1920, 1080}},
        {"-10,+20,30x40", BufferRect{-10, 20, 30, 40}},
        {"0,0,0x0", BufferRect{0, 0, 0, 0}},
        {"-2147483648,0,1x1", BufferRect{std::numeric_limits<std::int32_t>::min(), 0, 1, 1}},
        {"DP-1", std::nullopt},
        {"10,20,30", std::nullopt},
        {"1, 2,3x4", std::nullopt},
        {"1,2,3X4", std::nullopt},
        {"1,2,3x4x5", std::nullopt},
        {"1,2,x4", std::nullopt},
        {"", std::nullopt},
        {"-,0,1x1", std::nullopt},
        {"+-1,0,1x1", std::nullopt},
        {"0,0,2147483648x1", std::nullopt},
        {"2147483648,0,1x1", std::nullopt},
    };
    for (const Case& c : cases) {
        // Text reads as a region only in the exact form x,y,wxh with optional signs. Spaces, an
        // uppercase X, extra or missing fields, bare or doubled signs, and values outside int32
        // all fall back to a monitor name holding the text unchanged. A zero size and int32's
        // minimum are accepted.
        const Source read = Source::desk(c.text);
        if (c.region) {
            EXPECT_EQ(read, (Source{Source::Region{*c.region}})) << c.text;
        } else {
            EXPECT_EQ(read, (Source{Source::Monitor{c.text}})) << c.text;
        }
    }
}

// The Ready form is the one the start-up cast tests search the compositor log for to find the node
// number.
TEST(CastEvent, LogsNameTheReadyNodeAndTheEnd) {
    EXPECT_EQ((Event{Event::Ready{42}}).debug(), "Ready { node: 42 }");
    EXPECT_EQ((Event{lifecycle::Ended{lifecycle::Ended::Kind::ConsumerLeft, {}}}).debug(), "Ended(ConsumerLeft)");
    EXPECT_EQ((Event{lifecycle::Ended{lifecycle::Ended::Kind::Failed, "no engine"}}).debug(),
              "Ended(Failed(\"no engine\"))");
}

}  // namespace
}  // namespace velmora::compositor::casting
