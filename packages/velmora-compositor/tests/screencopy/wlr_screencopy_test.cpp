/*
 * Each test has a client bind zwlr_screencopy_manager_v1 at a chosen version and capture the
 * fixture's output, or a region of it. The frame's events are recorded as text lines. A copy into
 * a client shm buffer turns into one monitor shot for the fixture. The test then answers that shot
 * with a desk or a failure and checks the frame's events and the buffer's bytes. Broken requests
 * are checked through the protocol error the client ends with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screencopy/screen_copy_fixture.hpp"

namespace velmora::compositor::screencopy::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A client's wlr-screencopy frame and the events it got.
struct Frame {
    zwlr_screencopy_frame_v1* frame = nullptr;
    // Each event is kept as one line, in arrival order, so a case compares whole sequences.
    EventLog events;

    // The listener's user data is always the Frame's own address.
    static EventLog& log_of(void* data) { return static_cast<Frame*>(data)->events; }
    // ready's timestamp is left out of the log, so the logs of different runs compare equal.
    static constexpr zwlr_screencopy_frame_v1_listener listener = {
        .buffer = [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                     uint32_t stride) { log_of(data).push_back(line("buffer", format, width, height, stride)); },
        .flags = [](void* data, zwlr_screencopy_frame_v1*,
                    uint32_t flags) { log_of(data).push_back(line("flags", flags)); },
        .ready = [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                    uint32_t) { log_of(data).push_back("ready"); },
        .failed = [](void* data, zwlr_screencopy_frame_v1*) { log_of(data).push_back("failed"); },
        .damage = [](void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height) { log_of(data).push_back(line("damage", x, y, width, height)); },
        .linux_dmabuf = [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                           uint32_t) { log_of(data).push_back("linux_dmabuf"); },
        .buffer_done = [](void* data, zwlr_screencopy_frame_v1*) { log_of(data).push_back("buffer_done"); },
    };
};

class WlrScreencopyTest : public ScreenCopyTest {
protected:
    // A frame of the whole output, or of a part, made by now.
    Frame& frame(TestClient& client, uint32_t version, std::optional<BufferRect> part = std::nullopt,
                 wl_output* on = nullptr) {
        auto* manager = client.bind<zwlr_screencopy_manager_v1>(zwlr_screencopy_manager_v1_interface, version);
        if (on == nullptr) on = bound_output(client);
        // A region capture asks for the cursor overlay (1), while a whole-output capture does not
        // (0).
        zwlr_screencopy_frame_v1* made = part ? zwlr_screencopy_manager_v1_capture_output_region(
                                                    manager, 1, on, part->x, part->y, part->width, part->height)
                                              : zwlr_screencopy_manager_v1_capture_output(manager, 0, on);
        // Frames live behind unique_ptr, so the address given to the listener stays valid when the
        // vector grows.
        frames.push_back(std::make_unique<Frame>());
        frames.back()->frame = client.adopt(made);
        zwlr_screencopy_frame_v1_add_listener(made, &Frame::listener, frames.back().get());
        // The roundtrip makes the frame's first events arrive before the frame is returned.
        client.roundtrip();
        return *frames.back();
    }

    std::vector<std::unique_ptr<Frame>> frames;
};

TEST_F(WlrScreencopyTest, AFrameAnnouncesTheBuffersItsVersionKnows) {
    struct Case {
        uint32_t version;
        std::vector<std::string> events;
    };
    // Format 0 is ARGB8888 and format 1 is XRGB8888. The stride of 256 is 64 × 4, and only version
    // 3 gets the second buffer and buffer_done.
    const Case cases[] = {
        {1, {"buffer 0 64 32 256"}},
        {2, {"buffer 0 64 32 256"}},
        {3, {"buffer 0 64 32 256", "buffer 1 64 32 256", "buffer_done"}},
    };
    for (const Case& c : cases) {
        // Each case uses a new client, so its frame and buffers end with the case.
        TestClient client(tasks, server.display());
        EXPECT_EQ(frame(client, c.version).events, c.events) << "version " << c.version;
    }
}

TEST_F(WlrScreencopyTest, ACopyIsOneMonitorShotAnsweredAsTheFrameAsked) {
    struct Case {
        uint32_t version;
        bool with_damage;
        uint32_t format;
        std::vector<std::string> answered;
    };
    const Case cases[] = {
        {3, false, WL_SHM_FORMAT_ARGB8888, {"flags 0", "ready"}},
        {3, true, WL_SHM_FORMAT_XRGB8888, {"flags 0", "damage 0 0 64 32", "ready"}},
        {2, true, WL_SHM_FORMAT_ARGB8888, {"flags 0", "damage 0 0 64 32", "ready"}},
        // Only ARGB8888 was announced to it, yet XRGB8888 is taken too.
        {1, false, WL_SHM_FORMAT_XRGB8888, {"ready"}},
    };
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        Frame& made = frame(client, c.version);
        // The buffer announcements are cleared, so only what the copy brings is compared.
        made.events.clear();
        auto buffer = client_buffer(client, 64, 32, 64 * 4, c.format);
        if (c.with_damage)
            zwlr_screencopy_frame_v1_copy_with_damage(made.frame, buffer->buffer);
        else
            zwlr_screencopy_frame_v1_copy(made.frame, buffer->buffer);
        ASSERT_TRUE(client.roundtrip());
        auto shot = next_shot();
        EXPECT_EQ(shot.name, "velmora-0");
        // A whole-output frame asks for the shot with no area.
        EXPECT_FALSE(shot.area);
        EXPECT_THAT(made.events, IsEmpty()) << "answered only once the shot is";
        answer(std::move(shot), desk_of(64, 32));
        ASSERT_TRUE(client.roundtrip());
        EXPECT_EQ(made.events, c.answered) << "version " << c.version;
        EXPECT_TRUE(holds_the_desk(*buffer));
    }
}

TEST_F(WlrScreencopyTest, ARegionIsShotAsTheClientSentIt) {
    TestClient client(tasks, server.display());
    Frame& made = frame(client, 3, BufferRect{4, 2, 16, 8});
    // The region's 16×8 gives a stride of 64.
    EXPECT_THAT(made.events, ElementsAre("buffer 0 16 8 64", "buffer 1 16 8 64", "buffer_done"));
    auto buffer = client_buffer(client, 16, 8, 16 * 4);
    zwlr_screencopy_frame_v1_copy(made.frame, buffer->buffer);
    ASSERT_TRUE(client.roundtrip());
    auto shot = next_shot();
    // The area reaches the shot exactly as the client sent it.
    EXPECT_EQ(shot.area, (BufferRect{4, 2, 16, 8}));
    made.events.clear();
    answer(std::move(shot), desk_of(16, 8));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(made.events, ElementsAre("flags 0", "ready"));
    EXPECT_TRUE(holds_the_desk(*buffer));
}

TEST_F(WlrScreencopyTest, AFrameWithNothingToCopyFailsAtOnceAndIgnoresItsCopy) {
    TestClient client(tasks, server.display());
    // The output is bound before the unplug and kept, so the later frame names a wl_output that
    // has lost its output.
    wl_output* kept = bound_output(client);
    ASSERT_TRUE(client.roundtrip());
    // x = 100 lies past the 64-pixel width, so shot_size refuses it while the frame is being made.
    Frame& off_the_monitor = frame(client, 3, BufferRect{100, 0, 8, 8}, kept);
    EXPECT_THAT(off_the_monitor.events, ElementsAre("failed"));
    auto buffer = client_buffer(client, 8, 8, 32);
    zwlr_screencopy_frame_v1_copy(off_the_monitor.frame, buffer->buffer);
    zwlr_screencopy_frame_v1_copy(off_the_monitor.frame, buffer->buffer);
    // The repeated copies on the failed frame raise no protocol error.
    EXPECT_TRUE(client.roundtrip());

    unplug();
    Frame& of_a_gone_output = frame(client, 1, std::nullopt, kept);
    EXPECT_THAT(of_a_gone_output.events, ElementsAre("failed"));
    // Neither failed frame asked for a shot.
    EXPECT_EQ(shots_asked(), 0u);
}

TEST_F(WlrScreencopyTest, AShotThatFailsFailsTheFrame) {
    TestClient client(tasks, server.display());
    Frame& made = frame(client, 3);
    auto buffer = client_buffer(client, 64, 32, 64 * 4);
    zwlr_screencopy_frame_v1_copy(made.frame, buffer->buffer);
    ASSERT_TRUE(client.roundtrip());
    // Unplugged between the frame and the copy: the cast service says why.
    auto shot = next_shot();
    answer(std::move(shot), fail(std::string("monitor velmora-0 is not plugged in")));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(made.events.back(), "failed");
    // After a failed shot, the buffer still holds the zeros it started with.
    EXPECT_TRUE(untouched(*buffer));
}

TEST_F(WlrScreencopyTest, EachBrokenRuleEndsTheClientWithItsError) {
    struct Case {
        const char* what;
        int32_t stride;
        bool second_copy;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"a padded stride", 64 * 4 + 16, false, 1, "the buffer is not one the frame offered"},
        {"a second copy", 64 * 4, true, 0, "the frame was already copied"},
    };
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        Frame& made = frame(client, 3);
        auto buffer = client_buffer(client, 64, 32, c.stride);
        zwlr_screencopy_frame_v1_copy(made.frame, buffer->buffer);
        if (c.second_copy) zwlr_screencopy_frame_v1_copy(made.frame, buffer->buffer);
        // After a protocol error the client's roundtrip fails.
        EXPECT_FALSE(client.roundtrip()) << c.what;
        EXPECT_EQ(client.protocol_error(), std::pair(std::string("zwlr_screencopy_frame_v1"), c.code)) << c.what;
        EXPECT_THAT(last_client_error(), HasSubstr(c.text));
        // The first copy of the second case did ask for a shot; its reply is released on the
        // display's thread, not left for the fixture.
        if (c.second_copy) drop(next_shot());
    }
}

}  // namespace
}  // namespace velmora::compositor::screencopy::testing
