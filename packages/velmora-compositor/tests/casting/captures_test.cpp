// Display captures shared by casts and shots, and captured frames taken in.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <limits>

#include "casting/capture_fakes.hpp"
#include "support/engine_helpers.hpp"
#include "velmora/compositor/casting/captured.hpp"
#include "velmora/compositor/casting/captures.hpp"
#include "velmora/compositor/engine/gbm.hpp"

namespace velmora::compositor::casting {
namespace {

using fakes::RecordingCapturer;
using Strings = std::vector<std::string>;

// Display 1 is wanted at 1920x1080 and display 2 at 1280x800.
const captures::Wanted left{1, 1920, 1080}, right{2, 1280, 800};

TEST(Captures, OwnersShareOneCapturePerDisplayUntilTheLastLeaves) {
    RecordingCapturer capturer;
    Captures captures;
    ASSERT_TRUE(captures.show(StreamId{7}, std::vector{left, right}, capturer));
    // Stream 8 joins display 1's running capture, so only two starts are recorded, each at 60.
    ASSERT_TRUE(captures.show(StreamId{8}, std::vector{left}, capturer));
    EXPECT_EQ(capturer.taken(), (Strings{"start 1 1920x1080 @60", "start 2 1280x800 @60"})) << "the second joins";
    EXPECT_EQ(captures.streams_of(1), (std::vector{StreamId{7}, StreamId{8}}));

    // A new size applies to every owner of the capture.
    ASSERT_TRUE(captures.show(StreamId{8}, std::vector{captures::Wanted{1, 960, 540}}, capturer));
    // Handle 1 is display 1's capture, the first handle the fake handed out.
    EXPECT_EQ(capturer.taken(), (Strings{"resize 1 960x540"}));

    // Stream 7 leaving stops only handle 2, which is display 2's capture.
    captures.forget(StreamId{7}, capturer);
    EXPECT_EQ(capturer.taken(), (Strings{"stop 2"})) << "display 1 still has an owner";
    captures.forget(StreamId{8}, capturer);
    EXPECT_EQ(capturer.taken(), (Strings{"stop 1"}));
    EXPECT_TRUE(captures.running().empty());
    EXPECT_TRUE(captures.streams_of(1).empty());
}

TEST(Captures, ANewLayoutLetsGoOfDisplaysItNoLongerCovers) {
    RecordingCapturer capturer;
    Captures captures;
    ASSERT_TRUE(captures.show(StreamId{7}, std::vector{left, right}, capturer));
    ASSERT_TRUE(captures.show(StreamId{9}, std::vector{right}, capturer));
    capturer.taken();
    // Stream 7 drops display 2 while stream 9 still holds it, so nothing stops; once 9 moves to
    // display 1, display 2 has no owner and handle 2 stops.
    ASSERT_TRUE(captures.show(StreamId{7}, std::vector{left}, capturer));
    EXPECT_TRUE(capturer.taken().empty()) << "display 2 is still shown by 9";
    ASSERT_TRUE(captures.show(StreamId{9}, std::vector{left}, capturer));
    EXPECT_EQ(capturer.taken(), (Strings{"stop 2"}));
}

TEST(Captures, ARefusedStartLeavesTheOwnerHoldingNothing) {
    RecordingCapturer capturer;
    capturer.refused[2] = "the browser shows display 2 in no window, so it cannot be captured";
    Captures captures;
    ASSERT_TRUE(captures.show(StreamId{8}, std::vector{left}, capturer));
    // Stream 7 asks for displays 1, 3 and 2 in that order, and display 2's start is refused.
    const auto shown = captures.show(StreamId{7}, std::vector{left, captures::Wanted{3, 10, 10}, right}, capturer);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), capturer.refused[2]);
    // Display 3 was started in the same call and only 7 held it; display 1 stays for 8.
    EXPECT_EQ(capturer.taken(), (Strings{"start 1 1920x1080 @60", "start 3 10x10 @60", "start 2 1280x800 @60",
                                         "stop 2"}));
    EXPECT_EQ(captures.streams_of(1), (std::vector{StreamId{8}}));
    EXPECT_TRUE(captures.streams_of(3).empty());
}

TEST(Captures, AKeptFrameGoesBackAtOnceUnlessItHoldsTheEngineBuffer) {
    RecordingCapturer capturer;
    captures::Kept kept;
    const auto image = std::make_shared<const gpu::Snapshot>(gpu::Pixels{});
    kept.replace(4, 1, captures::Frame{image, false, {}}, capturer);
    EXPECT_EQ(capturer.taken(), (Strings{"release 4 1"}));
    kept.replace(4, 2, captures::Frame{image, true, {}}, capturer);
    EXPECT_TRUE(capturer.taken().empty()) << "a texture keeps its engine frame";
    EXPECT_EQ(kept.held, 2u);
    kept.replace(4, 3, captures::Frame{image, true, {}}, capturer);
    EXPECT_EQ(capturer.taken(), (Strings{"release 4 2"})) << "the replaced frame goes back";
    // A frame that does not hold the engine buffer goes back at once and also frees the held one:
    // token 4 first, then 3.
    kept.replace(4, 4, captures::Frame{image, false, {}}, capturer);
    EXPECT_EQ(capturer.taken(), (Strings{"release 4 4", "release 4 3"}));
    EXPECT_FALSE(kept.held);
}

TEST(Captures, DisplaysAreCapturedAtTheirDevicePixelSize) {
    const region::Screen screens[] = {{"a", 1, 0, 0, 1920, 1080, 1.5}, {"b", 2, 1920, 0, 1280, 800, 1.0}};
    const region::Piece pieces[] = {{{}, {}, 2}, {{}, {}, 5}, {{}, {}, 1}, {{}, {}, 1}};
    // Scale 1.5 makes screen a's 1920x1080 a 2880x1620 capture. The piece on screen 5 matches no
    // screen, and the two pieces on screen 1 each stay.
    EXPECT_EQ(captures::wanted(screens, pieces),
              (std::vector<captures::Wanted>{{2, 1280, 800}, {1, 2880, 1620}, {1, 2880, 1620}}))
        << "a missing screen gives nothing, duplicates stay";
}

// Pixels numbered by their first byte, their other bytes fixed: (n, 0x11, 0x22, 0x33).
std::vector<std::uint8_t> numbered(std::uint32_t count, std::uint32_t padding_after = 0, std::uint32_t every = 0) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t n = 0; n < count; ++n) {
        bytes.insert(bytes.end(), {std::uint8_t(n), 0x11, 0x22, 0x33});
        // With every at 0 no padding is ever added; numbered(4, 8, 2) is two rows of 8 pixel
        // bytes, each followed by 8 bytes of 0xee, 32 bytes in all.
        if (every && (n + 1) % every == 0) bytes.insert(bytes.end(), padding_after, 0xee);
    }
    return bytes;
}

TEST(CapturedSnapshot, SharedMemoryIsPackedInBlueGreenRedOrder) {
    struct Case {
        std::uint32_t fourcc;
        std::array<std::uint8_t, 4> first_pixel;
        bool alpha;
    };
    const Case cases[] = {
        {fourcc::argb8888, {0, 0x11, 0x22, 0x33}, true},
        {fourcc::xrgb8888, {0, 0x11, 0x22, 0x33}, false},
        {fourcc::abgr8888, {0x22, 0x11, 0, 0x33}, true},
        {fourcc::xbgr8888, {0x22, 0x11, 0, 0x33}, false},
    };
    for (const Case& c : cases) {
        // 2 × 2 with 8 bytes of padding after each row: the padding is left behind.
        const CapturedFrame frame = fakes::memory_frame(numbered(4, 8, 2), 2, 2, 16, c.fourcc);
        auto kept = captured::snapshot(frame, nullptr);
        ASSERT_TRUE(kept) << fourcc_text(c.fourcc) << ": " << kept.error().message();
        EXPECT_FALSE(kept->holds_engine_buffer);
        EXPECT_EQ(kept->content, (BufferRect{0, 0, 2, 2}));
        const auto& pixels = std::get<gpu::Pixels>(*kept->image);
        EXPECT_EQ(pixels.has_alpha, c.alpha);
        // The packed stride is 2 pixels of 4 bytes, so the 8 bytes of padding are gone.
        EXPECT_EQ(pixels.stride, 8u);
        ASSERT_EQ(pixels.bytes.size(), 16u);
        EXPECT_TRUE(std::equal(c.first_pixel.begin(), c.first_pixel.end(), pixels.bytes.begin()));
        // Pixel 3 starts at byte 12. Its number sits at byte 0 for ARGB and XRGB and moves to byte
        // 2 when ABGR and XBGR have their red and blue bytes swapped.
        EXPECT_EQ(pixels.bytes[12 + (c.fourcc == fourcc::abgr8888 || c.fourcc == fourcc::xbgr8888 ? 2 : 0)], 3)
            << "the last pixel of the second row";
    }
}

TEST(CapturedSnapshot, FramesThatCannotBeReadAreRefusedWithTheirReason) {
    const CapturedFrame nv12 = fakes::memory_frame(numbered(4), 2, 2, 8, fourcc::code('N', 'V', '1', '2'));
    // The error gives the fourcc in hex.
    EXPECT_EQ(captured::snapshot(nv12, nullptr).error().message(),
              "a captured frame is in DRM format 0x3231564e, which streams do not read");

    // Rows reaching past the memory's end would fault: refused, never read.
    struct Case {
        const char* what;
        std::uint32_t width, height, stride;
    };
    // The memory holds 16 bytes, or 4 pixels. Two by three at stride 8 needs 24, two rows at
    // stride 64 need 72, and a width of 3 on the second row ends at byte 20.
    const Case cases[] = {
        {"one row too many", 2, 3, 8},
        {"a stride longer than the memory holds", 2, 2, 64},
        {"a width past the stride's end on the last row", 3, 2, 8},
        {"a stride that wraps 32 bits", 2, 2, std::numeric_limits<std::uint32_t>::max()},
    };
    for (const Case& c : cases) {
        const auto kept = captured::snapshot(fakes::memory_frame(numbered(4), c.width, c.height, c.stride,
                                                                   fourcc::argb8888),
                                             nullptr);
        ASSERT_FALSE(kept) << c.what;
        EXPECT_EQ(kept.error().message(),
                  "a captured frame's shared memory would not map: the frame reaches past the end of its memory")
            << c.what;
    }
}

// Each plane gets its own descriptor on /dev/null at offset i * 64, and the content is a 50x20
// crop at (4, 2) in a 64x32 frame.
CapturedFrame dmabuf_frame(std::uint32_t fourcc, int planes) {
    CapturedDmabuf dmabuf;
    for (int i = 0; i < planes; ++i)
        dmabuf.planes.push_back(
            {std::make_shared<const OwnedFd>(::open("/dev/null", O_RDONLY | O_CLOEXEC)), std::uint32_t(i * 64), 256});
    CapturedFrame frame;
    frame.buffer = std::move(dmabuf);
    frame.width = 64;
    frame.height = 32;
    frame.fourcc = fourcc;
    frame.crop = std::array{4, 2, 50, 20};
    return frame;
}

TEST(CapturedSnapshot, ADmabufIsImportedWithDescriptorsOfItsOwn) {
    compositor::testing::CopyingRenderer renderer("/dev/dri/renderD128");
    const CapturedFrame frame = dmabuf_frame(fourcc::argb8888, 5);
    auto kept = captured::snapshot(frame, &renderer);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_TRUE(kept->holds_engine_buffer);
    EXPECT_EQ(kept->content, (BufferRect{4, 2, 50, 20}));
    const Dmabuf& dmabuf = *std::get<gpu::Texture>(*kept->image);
    ASSERT_EQ(dmabuf.planes.size(), 4u) << "a fifth plane is not described";
    const auto& engine = std::get<CapturedDmabuf>(frame.buffer).planes;
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dmabuf.planes[i].index, i);
        EXPECT_EQ(dmabuf.planes[i].offset, i * 64);
        // Each imported plane has a fresh close-on-exec descriptor, never the engine's own.
        EXPECT_GE(dmabuf.planes[i].fd.get(), 3);
        EXPECT_NE(dmabuf.planes[i].fd.get(), engine[i].fd->get());
        EXPECT_TRUE(::fcntl(dmabuf.planes[i].fd.get(), F_GETFD) & FD_CLOEXEC);
    }

    struct Case {
        const char* what;
        CapturedFrame frame;
        Renderer* renderer;
        std::string message;
    };
    const Case cases[] = {
        {"no renderer", dmabuf_frame(fourcc::argb8888, 1), nullptr,
         "the frame needs the GPU, and there is no EGL renderer"},
        {"an unknown fourcc", dmabuf_frame(0x12345678, 1), &renderer,
         "a captured frame is in DRM format 0x12345678, which streams do not read"},
        {"no planes", dmabuf_frame(fourcc::argb8888, 0), &renderer, "a captured frame's dmabuf is malformed"},
        {"a format the GPU does not read", dmabuf_frame(fourcc::abgr8888, 1), &renderer,
         "the GPU would not draw the frame: not a format this GPU reads"},
    };
    for (const Case& c : cases) {
        const auto refused = captured::snapshot(c.frame, c.renderer);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().message(), c.message) << c.what;
    }
}

TEST(CapturedDamage, ABrowserWindowsDamageIsClippedToItsContent) {
    struct Case {
        const char* what;
        std::optional<std::array<std::int32_t, 4>> damage;
        std::optional<BufferRect> expected;
    };
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // Damage is made relative to the crop at (4, 2) and clipped to 50x20. For example, {0, 0, 10,
    // 10} spans -4..6 by -2..8 and leaves {0, 0, 6, 8}, while an edge past the i32 maximum clips
    // to the content's end, so {40, 10} becomes {36, 8} with 14x12 left.
    const Case cases[] = {
        {"no damage is the whole content", std::nullopt, BufferRect{0, 0, 50, 20}},
        {"partly outside", std::array{0, 0, 10, 10}, BufferRect{0, 0, 6, 8}},
        {"inside, made relative", std::array{10, 5, 3, 3}, BufferRect{6, 3, 3, 3}},
        {"wholly outside", std::array{100, 100, 5, 5}, std::nullopt},
        {"an edge that passes the i32 range", std::array{40, 10, max, max}, BufferRect{36, 8, 14, 12}},
    };
    for (const Case& c : cases) {
        CapturedFrame frame = dmabuf_frame(fourcc::argb8888, 0);
        frame.damage = c.damage;
        EXPECT_EQ(captured::content_damage(frame), c.expected) << c.what;
    }
}

TEST(CapturedDamage, ADisplaysDamageReachesTheDeskCastsPiecesInWholePixels) {
    // A 1000 × 500 screen captured at scale 2, cast through two pieces at scale 1 and 3.
    const region::Screen screen{"a", 1, 0, 0, 1000, 500, 2.0};
    // Each piece maps a rect of the screen onto a rect of the desk for a screen number; the second
    // piece scales 100 to 300, a factor of 3.
    const region::Piece pieces[] = {
        {{0, 0, 100, 100}, {0, 0, 100, 100}, 1},
        {{100, 0, 100, 100}, {100, 0, 300, 300}, 1},
        {{0, 0, 100, 100}, {500, 0, 100, 100}, 9},  // another display's
    };
    struct Case {
        const char* what;
        std::array<std::int32_t, 4> damage;
        std::vector<BufferRect> expected;
    };
    // At scale 2, {196, 0, 8, 2} is logical 98..102 by 0..1. The first piece keeps {98, 0, 2, 1},
    // and the second keeps {0, 0, 2, 1} of its own area, which lands at 100 and is tripled to
    // {100, 0, 6, 3}.
    const Case cases[] = {
        {"one captured pixel is a whole logical pixel", {21, 21, 1, 1}, {{10, 10, 1, 1}}},
        {"across both pieces", {196, 0, 8, 2}, {{98, 0, 2, 1}, {100, 0, 6, 3}}},
        {"outside every piece", {1000, 800, 4, 4}, {}},
    };
    for (const Case& c : cases) {
        CapturedFrame frame = fakes::memory_frame({}, 2000, 1000, 8000, fourcc::argb8888);
        frame.damage = c.damage;
        EXPECT_EQ(captured::desk_damage(frame, screen, pieces), c.expected) << c.what;
    }
    // A capture offset in its frame: the damage is read relative to the content.
    CapturedFrame cropped = fakes::memory_frame({}, 2100, 1000, 8400, fourcc::argb8888);
    cropped.crop = std::array{100, 0, 2000, 1000};
    // The crop's 100 columns are taken off first, so {121, 21} reads as {21, 21}, the same damage
    // as in the first case.
    cropped.damage = std::array{121, 21, 1, 1};
    EXPECT_EQ(captured::desk_damage(cropped, screen, pieces), (std::vector<BufferRect>{{10, 10, 1, 1}}));
}

TEST(CapturedShots, ABrowserWindowShotIsItsContentPainted) {
    // 3 × 2 frame whose content is its right 2 × 2, without alpha.
    CapturedFrame frame = fakes::memory_frame(numbered(6), 3, 2, 12, fourcc::xrgb8888);
    // The content starts at pixel 1. The second content row starts at pixel 4, which lands at byte
    // 8 of the packed 2x2 shot.
    frame.crop = std::array{1, 0, 2, 2};
    const auto shot = captured::browser_window_shot(frame, nullptr);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, 2u);
    EXPECT_EQ(shot->height, 2u);
    ASSERT_EQ(shot->pixels.size(), 16u);
    EXPECT_EQ(shot->pixels[0], 1);
    EXPECT_EQ(shot->pixels[8], 4);
    // XRGB carries no alpha, so the source byte 0x33 is painted as opaque 0xff.
    EXPECT_EQ(std::uint8_t(shot->pixels[3]), 0xff) << "opaque";

    EXPECT_EQ(captured::browser_window_shot(dmabuf_frame(fourcc::argb8888, 1), nullptr).error(),
              "the frame needs the GPU, and there is no EGL renderer");
}

}  // namespace
}  // namespace velmora::compositor::casting
