// The latency diagnostics: reading their variables, and the run's rounds and report.
#include <gtest/gtest.h>

#include <map>

#include "velmora/compositor/engine/latency.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;

// Budget::parse reads three comma-separated numbers: rounds, floor samples and polls, in the order
// the debug string lists them. Blanks and a leading plus are accepted. The other two fields are
// filled in: max_refusals_running stays 8, while max_floor_asks comes out 400, 24 and 32 for these
// three inputs.
TEST(LatencySettings, Budgets) {
    EXPECT_EQ(Budget::parse("60, 60, 200"), (Budget{60, 60, 400, 8, 200}));
    EXPECT_EQ(Budget::parse("10,2,5"), (Budget{10, 2, 24, 8, 5}));
    EXPECT_EQ(Budget::parse("+3,+4,+5"), (Budget{3, 4, 32, 8, 5}));
    // Each of these is refused whole: a trailing comma, only two numbers, 400 floor samples, zero
    // rounds, one floor sample, zero polls, a bare sign, a minus sign, and 4294967296, one past
    // the largest 32-bit value.
    for (const char* refused : {"60,60,200,", "60,60", "10,400,5", "0,2,5", "1,1,5", "1,2,0", "1,+,5", "1,-2,5",
                                "1,2,4294967296"})
        EXPECT_EQ(Budget::parse(refused), std::nullopt) << refused;
    // A default Budget has the same numbers the first parse gives.
    EXPECT_EQ(Budget{}.debug(),
              "Budget { rounds: 60, floor_samples: 60, max_floor_asks: 400, max_refusals_running: 8, max_polls: 200 }");
}

TEST(LatencySettings, VariablesAreReadWithWarningsForWhatIsNotUnderstood) {
    log::Capture capture;
    // Blank entries between semicolons are skipped silently, so only the two malformed entries
    // warn. The padded, upper-case "CENTER" still selects the center point, and with no budget
    // variable the default budget holds.
    const std::map<std::string, std::string> environment{
        {"VELMORA_SPIKE_LATENCY", "  CENTER "},
        {"VELMORA_SPIKE_PROBE", "10, -20; ;1,2,3"},
        {"VELMORA_SPIKE_FIND", "#ff0000;80ff0000; ;zz0000"},
        {"VELMORA_SPIKE_CENTER", ""},
    };
    // The lookup takes a variable's name and gives its value or nothing, so the map plays the
    // environment.
    const auto settings = SpikeSettings::read([&](const char* name) -> std::optional<std::string> {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    });
    EXPECT_EQ(settings.latency_point, LatencyPoint(LatencyCenter{}));
    EXPECT_EQ(settings.latency_budget, Budget{});
    // Of "10, -20; ;1,2,3" only the first entry is an x,y pair; the three-number entry is dropped.
    EXPECT_EQ(settings.probe_points, (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, -20}}));
    // Six hex digits, with or without a hash, get an alpha of ff; eight digits keep their own
    // alpha, here 80.
    EXPECT_EQ(settings.find_colors, (std::vector<std::uint32_t>{0xffff0000u, 0x80ff0000u}));
    // The center variable is present but empty, and that alone turns the center probe on.
    EXPECT_TRUE(settings.center_probe);
    std::vector<std::string> warnings;
    for (const auto& event : capture.events()) warnings.push_back(event.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"VELMORA_SPIKE_PROBE: not an `x,y` point; ignored",
                                                  "VELMORA_SPIKE_FIND: not an `RRGGBB` or `AARRGGBB` color; ignored"}));
}

TEST(LatencyRun, ACommitCountsOnlyBetweenAnEighthAndSixFramesAfterTheKey) {
    // Three rounds and two floor samples. The display frame is 16.67 ms, so a commit counts only
    // from about 2.08 ms (an eighth) to 100 ms (six frames) after the key.
    Latency run(Budget{3, 2, 24, 8, 5});
    const Instant t0 = Instant() + 1s;
    // Three samples of the same value, 7, leave two floor samples and move the run on to pressing
    // the key.
    run.sampled(7, t0, t0);
    run.sampled(7, t0, t0 + 1ms);
    run.sampled(7, t0, t0 + 2ms);
    ASSERT_EQ(run.phase, LatencyPhase::Pressing);
    EXPECT_EQ(run.floor.size(), 2u);

    run.pressed(t0);
    // 1 ms is under an eighth of a frame, so it counts as too soon and the run keeps waiting for a
    // commit.
    run.committed(t0 + 1ms);
    EXPECT_EQ(run.too_soon, 1u);
    EXPECT_EQ(run.phase, LatencyPhase::AwaitingCommit);
    // 100 ms is exactly six frames and still counts, so the run starts polling for the pixel to
    // change.
    run.committed(t0 + 100ms);
    EXPECT_EQ(run.phase, LatencyPhase::Polling);
    // The probe now answers 8, a new value. That is 120 ms from the key and 20 ms from the commit,
    // which the report gives as 7.2 and 1.2 frames.
    run.sampled(8, t0, t0 + 120ms);
    EXPECT_EQ(run.key_to_pixel, (Samples{120ms}));

    run.pressed(t0 + 1s);
    // 101 ms is past six frames, so it counts as too late.
    run.committed(t0 + 1s + 101ms);
    EXPECT_EQ(run.too_late, 1u);
    run.pressed(t0 + 2s);
    // A sample with no value means the probe gave no answer, which ends the run as unanswered.
    run.sampled(std::nullopt, t0, t0 + 2s);
    EXPECT_EQ(run.phase, LatencyPhase::Done);
    EXPECT_EQ(run.outcome, LatencyOutcome::Unanswered);
    const auto report = run.report();
    EXPECT_EQ(report.front(), "latency: the display frame is 16.67 ms");
    EXPECT_EQ(report[4], "latency key to pixel: min 120.00, median 120.00, max 120.00 ms over 1 (median 7.2 frames)");
    EXPECT_EQ(report[3], "latency commit to pixel: min 20.00, median 20.00, max 20.00 ms over 1 (median 1.2 frames)");
    EXPECT_EQ(report.back(), "latency: the run gave up \u2014 the probe stopped answering");
}

TEST(LatencyRun, AFloorThatNeverHoldsStillGivesUp) {
    // One round, two floor samples and at most 24 floor asks.
    Latency run(Budget{1, 2, 24, 8, 5});
    const Instant t0 = Instant() + 1s;
    // Each sample differs from the one before, so the floor never holds still and the 24th ask
    // ends the run.
    for (std::uint32_t i = 0; i < 24; ++i) run.sampled(i, t0, t0);
    EXPECT_EQ(run.outcome, LatencyOutcome::NeverStill);
    EXPECT_EQ(run.phase, LatencyPhase::Done);
}

}  // namespace
}  // namespace velmora::compositor
