/*
 * Tests unlock_backoff::wait, which maps a count of refused unlocks to a wait, in a single table.
 * The first two refusals cost nothing; from the third on, the wait is 5 s doubled for each further
 * refusal (3→5, 4→10, 8→160) and capped at 300 s, where 9 would otherwise give 320. Very large
 * counts, including the largest std::uint32_t, must still give the cap.
 */
#include "velmora/compositor/lock/unlock_backoff.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::compositor {
namespace {

TEST(UnlockBackoff, NothingForTwoRefusalsThenDoublingFromFiveSecondsToFiveMinutes) {
    using std::chrono::seconds;
    const std::pair<std::uint32_t, seconds> cases[] = {
        {0, seconds(0)},   {1, seconds(0)},   {2, seconds(0)},   {3, seconds(5)},
        {4, seconds(10)},  {8, seconds(160)}, {9, seconds(300)}, {34, seconds(300)},
        {35, seconds(300)}, {std::numeric_limits<std::uint32_t>::max(), seconds(300)},
    };
    for (const auto& [refusals, wait] : cases) EXPECT_EQ(unlock_backoff::wait(refusals), wait) << refusals;
}

}  // namespace
}  // namespace velmora::compositor
