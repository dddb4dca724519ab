// Desk shots: queued until the displays they cover are captured, then painted and answered.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "casting/capture_fakes.hpp"
#include "velmora/compositor/casting/captured.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/casting/shots_queue.hpp"
#include "velmora/compositor/engine/gbm.hpp"

namespace velmora::compositor::casting {
namespace {

using fakes::RecordingCapturer;
using Answer = Result<shots::Desk, std::string>;

// Two monitors side by side.
const std::vector<region::Screen> screens = {{"left", 1, 0, 0, 1920, 1080, 1.0},
                                             {"right", 2, 1920, 0, 1920, 1080, 1.0}};

// Holds one run of the shot queue: a recording capturer, the running captures, the queue of
// waiting shots and every answer in the order it came. Tests count and inspect the answers.
struct Desk {
    RecordingCapturer capturer;
    Captures captures;
    Shootings shootings;
    std::vector<Answer> answers;

    // The reply captures `this`, so a Desk must stay where it is while any shot it queued still
    // waits. Moving or copying it would leave waiting replies pushing into the old answers.
    DeskReply reply() {
        return [this](Answer answer) { answers.push_back(std::move(answer)); };
    }
    void shoot(std::uint64_t id, Result<BufferRect, std::string> area, std::vector<Candidate> candidates = {}) {
        // Every shot sees the same two-monitor layout and this Desk's capturer. Tests that need no
        // engine call shootings.shoot directly with a null capturer instead.
        shootings.shoot(id, std::move(area), std::move(candidates), reply(), screens, captures, nullptr, &capturer);
    }
    // The display's capture delivers a frame of one colour, as the loop hands it in.
    void deliver(std::int64_t display, std::array<std::uint8_t, 4> bgra, std::uint64_t token = 1) {
        // ASSERT_TRUE in a void helper returns only from deliver. The calling test carries on, and
        // its own assertions on answers then fail.
        const captures::Running* running = captures.find(display);
        ASSERT_TRUE(running);
        // The frame is sized from the capture itself, so it always matches the size the capture
        // was started with.
        auto [id, capture] = *captures.by_handle(running->handle);
        // The row stride is width times 4 because xrgb8888 has four bytes per pixel. For a
        // 1920-wide display that is 7680 bytes per row.
        const CapturedFrame frame = fakes::memory_frame(fakes::filled(capture->width, capture->height, bgra),
                                                        capture->width, capture->height, capture->width * 4,
                                                        fourcc::xrgb8888);
        // The frame is snapshotted before it is stored, as the loop would do. A failed snapshot
        // stops deliver before anything is stored.
        auto kept = captured::snapshot(frame, nullptr);
        ASSERT_TRUE(kept);
        capture->kept.replace(capture->handle, token, std::move(kept).value(), capturer);
        // Develop runs after the frame is stored. Any waiting shot whose displays all now hold
        // frames is painted and answered within this call.
        shootings.develop(screens, captures, nullptr, &capturer);
    }
};

// Reads four bytes at the row-major offset (y * width + x) * 4, widening y first so the product is
// not taken in 32 bits. On a little-endian host, the bytes 01 02 03 ff read as 0xff030201, which
// is how the expected constants are written.
std::uint32_t pixel_at(const host::screenshot::Shot& shot, std::uint32_t x, std::uint32_t y) {
    std::uint32_t value = 0;
    std::memcpy(&value, shot.pixels.data() + (std::size_t(y) * shot.width + x) * 4, 4);
    return value;
}

// Three candidates are given. Only the monitor one labels a monitor, only the window one is listed
// as a window, and the region candidate appears in neither list.
TEST(DeskShots, ADeskShotCoversBothMonitorsAndNamesThem) {
    Desk desk;
    desk.shoot(5, BufferRect{0, 0, 3840, 1080},
               {{"Dell U2720Q", "", Source{Source::Monitor{"left"}}, std::nullopt},
                {"Terminal", "foot", Source{Source::Window{"w1"}}, std::nullopt},
                {"region", "", Source{Source::Region{{0, 0, 5, 5}}}, std::nullopt}});
    // The shot spans both monitors, so one frame from the left display is not enough to answer it.
    desk.deliver(1, {1, 2, 3, 4});
    EXPECT_TRUE(desk.answers.empty()) << "the right monitor has no frame yet";
    desk.deliver(2, {5, 6, 7, 8});
    ASSERT_EQ(desk.answers.size(), 1u);
    ASSERT_TRUE(desk.answers[0]) << desk.answers[0].error();
    const shots::Desk& shot = desk.answers[0].value();
    EXPECT_EQ(shot.shot.width, 3840u);
    EXPECT_EQ(shot.shot.height, 1080u);
    // Column 1919 is the left monitor's last. The BGRA bytes {1,2,3,4} keep their colour, but
    // alpha becomes ff, giving 0xff030201.
    EXPECT_EQ(pixel_at(shot.shot, 1919, 0), 0xff030201u) << "alpha-less captures come out opaque";
    // Column 1920 is the right monitor's first, painted from {5,6,7,8} as 0xff070605.
    EXPECT_EQ(pixel_at(shot.shot, 1920, 1079), 0xff070605u);
    ASSERT_EQ(shot.monitors.size(), 2u);
    EXPECT_EQ(shot.monitors[0].name, "left");
    EXPECT_EQ(shot.monitors[0].description, "Dell U2720Q");
    EXPECT_EQ(shot.monitors[0].area, (protocol::ShotRect{0, 0, 1920, 1080}));
    EXPECT_EQ(shot.monitors[1].description, "") << "no candidate gave it a label";
    EXPECT_EQ(shot.monitors[1].area, (protocol::ShotRect{1920, 0, 1920, 1080}));
    ASSERT_EQ(shot.windows.size(), 1u);
    EXPECT_EQ(shot.windows[0].id, "w1");
    EXPECT_EQ(shot.windows[0].app_id, "foot");
    EXPECT_EQ(shot.area, (BufferRect{0, 0, 3840, 1080}));
    EXPECT_TRUE(desk.captures.running().empty()) << "its captures are stopped once developed";
}

// monitor_part turns a monitor-local rectangle into desk coordinates. The right monitor starts at
// x 1920, so {100,0,200,100} becomes {2020,0,200,100}.
TEST(DeskShots, APartOfOneMonitorStartsAtTheImagesOriginAndLeavesUncoveredPixelsBlank) {
    Desk desk;
    const auto part = shots::monitor_part(screens, "right", BufferRect{100, 0, 200, 100});
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, (BufferRect{2020, 0, 200, 100}));
    desk.shoot(5, part);
    // Only the display the part lies on is captured, and at the monitor's full 1920x1080 rather
    // than the part's size.
    EXPECT_EQ(desk.capturer.taken(), (std::vector<std::string>{"start 2 1920x1080 @60"}));
    desk.deliver(2, {9, 9, 9, 9});
    ASSERT_TRUE(desk.answers.at(0));
    const shots::Desk& shot = desk.answers[0].value();
    ASSERT_EQ(shot.monitors.size(), 1u);
    // The monitor's area is given in image coordinates, clipped to the shot. The shot starts 100
    // pixels into the monitor, yet the area starts at 0,0.
    EXPECT_EQ(shot.monitors[0].area, (protocol::ShotRect{0, 0, 200, 100}));
    EXPECT_TRUE(shot.windows.empty());

    // Part of the area lies beside the monitors: nothing is painted there.
    Desk beside;
    // The right monitor spans x 1920..3840 and y 0..1080. Of {3800,1000,100,100}, only 40 columns
    // and 80 rows are covered, which are image columns 0..39 and rows 0..79.
    beside.shoot(6, BufferRect{3800, 1000, 100, 100});
    beside.deliver(2, {9, 9, 9, 9});
    const auto& blank = beside.answers.at(0).value().shot;
    EXPECT_EQ(pixel_at(blank, 39, 79), 0xff090909u);
    // Uncovered pixels are zero in every byte, alpha included, unlike painted ones.
    EXPECT_EQ(pixel_at(blank, 40, 79), 0u);
    EXPECT_EQ(pixel_at(blank, 0, 80), 0u);
}

TEST(DeskShots, QueuedShotsAreAnsweredInOrderFromTheSameCaptures) {
    Desk desk;
    desk.shoot(5, BufferRect{0, 0, 3840, 1080});
    desk.shoot(6, BufferRect{1920, 0, 1920, 1080});
    desk.shoot(7, BufferRect{0, 0, 10, 10});
    // Three shots start only one capture per display; shot 7 lies on the left display and reuses
    // its capture.
    EXPECT_EQ(desk.capturer.taken(), (std::vector<std::string>{"start 1 1920x1080 @60", "start 2 1920x1080 @60"}));
    // Display 2 completes shot 6 alone, so it is answered while shot 5 still waits.
    desk.deliver(2, {1, 1, 1, 1});
    ASSERT_EQ(desk.answers.size(), 1u) << "the second is ready before the first, and does not wait for it";
    EXPECT_EQ(desk.answers[0]->area, (BufferRect{1920, 0, 1920, 1080}));
    // Display 1 completes both 5 and 7, and they are answered in the order they were queued.
    desk.deliver(1, {2, 2, 2, 2});
    ASSERT_EQ(desk.answers.size(), 3u);
    EXPECT_EQ(desk.answers[1]->area, (BufferRect{0, 0, 3840, 1080}));
    EXPECT_EQ(desk.answers[2]->area, (BufferRect{0, 0, 10, 10}));
    EXPECT_EQ(desk.shootings.size(), 0u);
}

TEST(DeskShots, ShotsThatCannotBeMadeAreAnsweredWithWhy) {
    struct Case {
        const char* what;
        Result<BufferRect, std::string> area;
        bool capturer;
        std::string why;
    };
    const Case cases[] = {
        {"no engine, even for an unknown monitor", shots::monitor_part(screens, "nowhere", std::nullopt), false,
         "no engine is connected to capture the desktop"},
        {"an unknown monitor", shots::monitor_part(screens, "nowhere", std::nullopt), true,
         "monitor nowhere is not plugged in"},
        {"off every monitor", BufferRect{0, 2000, 10, 10}, true, "the rectangle is on no monitor"},
    };
    // The first two cases share the same failed area. With no capturer, the missing engine is
    // reported ahead of the unknown monitor. No case reaches the capturer.
    for (const Case& c : cases) {
        Desk desk;
        desk.shootings.shoot(5, c.area, {}, desk.reply(), screens, desk.captures, nullptr,
                             c.capturer ? &desk.capturer : nullptr);
        ASSERT_EQ(desk.answers.size(), 1u) << c.what;
        EXPECT_EQ(desk.answers[0].error(), c.why) << c.what;
        EXPECT_TRUE(desk.capturer.calls.empty()) << c.what;
    }

    Desk refused;
    // The capturer refuses display 1. The whole-desk shot is answered with the refusal text, and
    // no capture is left running for either display.
    refused.capturer.refused[1] = "the browser shows display 1 in no window, so it cannot be captured";
    refused.shoot(5, BufferRect{0, 0, 3840, 1080});
    EXPECT_EQ(refused.answers.at(0).error(), refused.capturer.refused[1]);
    EXPECT_TRUE(refused.captures.running().empty());
}

TEST(DeskShots, AWaitingShotFailsAloneOrWithAllOthers) {
    Desk desk;
    desk.shoot(5, BufferRect{0, 0, 10, 10});
    desk.shoot(6, BufferRect{0, 0, 20, 20});
    desk.shoot(7, BufferRect{1920, 0, 20, 20});
    // Discards the starts recorded so far, so the later check sees only calls made while failing
    // shots.
    desk.capturer.taken();
    // An id that is not waiting gives false and no answer.
    EXPECT_FALSE(desk.shootings.fail(9, "gone", desk.captures, &desk.capturer));
    EXPECT_TRUE(desk.shootings.fail(6, "the engine stopped capturing the monitor", desk.captures, &desk.capturer));
    ASSERT_EQ(desk.answers.size(), 1u);
    EXPECT_EQ(desk.answers[0].error(), "the engine stopped capturing the monitor");
    // Display 1 is not stopped because shot 5 still needs it.
    EXPECT_TRUE(desk.capturer.taken().empty()) << "shot 5 still holds display 1";
    EXPECT_TRUE(desk.shootings.waits(5));
    EXPECT_FALSE(desk.shootings.waits(6));

    // fail_all answers the remaining shots 5 and 7 in queue order and empties the queue.
    desk.shootings.fail_all("the engine was replaced");
    ASSERT_EQ(desk.answers.size(), 3u);
    EXPECT_EQ(desk.answers[1].error(), "the engine was replaced");
    EXPECT_EQ(desk.answers[2].error(), "the engine was replaced");
    EXPECT_EQ(desk.shootings.size(), 0u);
}

TEST(DeskShots, MonitorPartsAreClippedToTheirMonitor) {
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::optional<BufferRect> part;
        std::optional<BufferRect> expected;  // none: off the monitor
    };
    // Parts are monitor-local. For "partly off", x -10..90 clips to 0..90 and y 1000..1500 clips
    // to 1000..1080, giving 90x80 at desk x 1920. Shifting {1920,0} is past the 1920-wide
    // monitor's edge. Max plus max overflows int32 and is refused, while a huge size from 10,10
    // clips to 1910x1070 at desk x 1930.
    const Case cases[] = {
        {"the whole monitor", std::nullopt, BufferRect{1920, 0, 1920, 1080}},
        {"partly off", BufferRect{-10, 1000, 100, 500}, BufferRect{1920, 1000, 90, 80}},
        {"wholly off", BufferRect{1920, 0, 10, 10}, std::nullopt},
        {"empty", BufferRect{10, 10, 0, 10}, std::nullopt},
        {"an edge past the i32 range", BufferRect{max, max, max, max}, std::nullopt},
        {"a width past the i32 range", BufferRect{10, 10, max, max}, BufferRect{1930, 10, 1910, 1070}},
    };
    for (const Case& c : cases) {
        const auto part = shots::monitor_part(screens, "right", c.part);
        if (c.expected) {
            ASSERT_TRUE(part) << c.what << ": " << part.error();
            EXPECT_EQ(*part, *c.expected) << c.what;
        } else {
            ASSERT_FALSE(part) << c.what;
            EXPECT_EQ(part.error(), "the region is off monitor right") << c.what;
        }
    }
}

// The shot size is the logical layout times the scale. At 2.0, 1280x800 becomes 2560x1600 and a
// 10x5 part becomes 20x10.
TEST(DeskShots, AMonitorShotsSizeIsItsLayoutsPixelSize) {
    const std::vector<region::Screen> scaled = {{"hidpi", 1, 0, 0, 1280, 800, 2.0}};
    EXPECT_EQ(shots::monitor_shot_size(scaled, "hidpi", std::nullopt).value(), (std::pair(2560u, 1600u)));
    EXPECT_EQ(shots::monitor_shot_size(scaled, "hidpi", BufferRect{0, 0, 10, 5}).value(), (std::pair(20u, 10u)));
    EXPECT_EQ(shots::monitor_shot_size(scaled, "other", std::nullopt).error(), "monitor other is not plugged in");
}

}  // namespace
}  // namespace velmora::compositor::casting
