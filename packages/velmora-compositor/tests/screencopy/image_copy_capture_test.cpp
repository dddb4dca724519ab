/*
 * Drives the ext-image-copy-capture protocol from test clients against the fixture's server. A
 * client binds an output source manager and the capture manager and opens a session on a
 * wl_output. It then makes a frame, attaches a shm buffer and captures; the fixture hands that
 * request out as a shot, which the test answers with a desk picture or a failure. Frame events
 * arrive only after that answer, so tests roundtrip, take next_shot, answer, and roundtrip again.
 * Capture keeps one client's protocol objects and records each session and frame event as a text
 * line, so whole event sequences can be compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "screencopy/screen_copy_fixture.hpp"

namespace velmora::compositor::screencopy::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The failure text an answer carries when no engine is connected.
const char* const no_engine = "no engine is connected to capture the desktop";

// A client's session and frame, with the events each got.
struct Capture {
    ext_image_copy_capture_manager_v1* manager = nullptr;
    ext_image_copy_capture_session_v1* session = nullptr;
    ext_image_copy_capture_frame_v1* frame = nullptr;
    EventLog session_events;
    EventLog frame_events;

    // Replaces the current frame and clears its events, so frame_events only ever holds the newest
    // frame's; the listener's data is this Capture.
    void new_frame(TestClient& client) {
        frame = client.adopt(ext_image_copy_capture_session_v1_create_frame(session));
        frame_events.clear();
        ext_image_copy_capture_frame_v1_add_listener(frame, &frame_listener, this);
    }
    // The frame is passed through client.forget before it is destroyed, the counterpart of the
    // adopt in new_frame.
    void drop_frame(TestClient& client) { ext_image_copy_capture_frame_v1_destroy(client.forget(frame)); }

    // Listener data is the Capture given to add_listener, so these turn it back into the log each
    // event belongs to.
    static EventLog& log_of(void* data) { return static_cast<Capture*>(data)->session_events; }
    static EventLog& frames_of(void* data) { return static_cast<Capture*>(data)->frame_events; }

    // Each event becomes a line of its name and numbers; the dmabuf events log only their names.
    static constexpr ext_image_copy_capture_session_v1_listener session_listener = {
        .buffer_size = [](void* data, ext_image_copy_capture_session_v1*, uint32_t width,
                          uint32_t height) { log_of(data).push_back(line("buffer_size", width, height)); },
        .shm_format = [](void* data, ext_image_copy_capture_session_v1*,
                         uint32_t format) { log_of(data).push_back(line("shm_format", format)); },
        .dmabuf_device = [](void* data, ext_image_copy_capture_session_v1*,
                            wl_array*) { log_of(data).push_back("dmabuf_device"); },
        .dmabuf_format = [](void* data, ext_image_copy_capture_session_v1*, uint32_t,
                            wl_array*) { log_of(data).push_back("dmabuf_format"); },
        .done = [](void* data, ext_image_copy_capture_session_v1*) { log_of(data).push_back("done"); },
        .stopped = [](void* data, ext_image_copy_capture_session_v1*) { log_of(data).push_back("stopped"); },
    };
    // A successful capture logs transform, damage, presentation_time and ready in that order; a
    // failure logs only its reason.
    static constexpr ext_image_copy_capture_frame_v1_listener frame_listener = {
        .transform = [](void* data, ext_image_copy_capture_frame_v1*,
                        uint32_t transform) { frames_of(data).push_back(line("transform", transform)); },
        .damage = [](void* data, ext_image_copy_capture_frame_v1*, int32_t x, int32_t y, int32_t width,
                     int32_t height) { frames_of(data).push_back(line("damage", x, y, width, height)); },
        .presentation_time = [](void* data, ext_image_copy_capture_frame_v1*, uint32_t, uint32_t,
                                uint32_t) { frames_of(data).push_back("presentation_time"); },
        .ready = [](void* data, ext_image_copy_capture_frame_v1*) { frames_of(data).push_back("ready"); },
        .failed = [](void* data, ext_image_copy_capture_frame_v1*,
                     uint32_t reason) { frames_of(data).push_back(line("failed", reason)); },
    };
};

// Adds to the screen copy fixture the two steps every test repeats: opening a session and
// capturing a frame into a buffer.
class ImageCopyCaptureTest : public ScreenCopyTest {
public:
    // A session on the client's wl_output, made by now.
    void open(TestClient& client, Capture& capture, uint32_t options = 0, wl_output* on = nullptr) {
        // Both managers are bound at version 1; the source is made on the given output, or on the
        // client's bound output when none is given.
        auto* sources = client.bind<ext_output_image_capture_source_manager_v1>(
            ext_output_image_capture_source_manager_v1_interface, 1);
        capture.manager =
            client.bind<ext_image_copy_capture_manager_v1>(ext_image_copy_capture_manager_v1_interface, 1);
        auto* source = client.adopt(
            ext_output_image_capture_source_manager_v1_create_source(sources, on ? on : bound_output(client)));
        capture.session =
            client.adopt(ext_image_copy_capture_manager_v1_create_session(capture.manager, source, options));
        ext_image_copy_capture_session_v1_add_listener(capture.session, &Capture::session_listener, &capture);
        // The roundtrip brings the session's opening events in before open returns.
        client.roundtrip();
    }

    // Captures a new frame into the buffer.
    void capture_into(TestClient& client, Capture& capture, const ClientBuffer& buffer) {
        capture.new_frame(client);
        ext_image_copy_capture_frame_v1_attach_buffer(capture.frame, buffer.buffer);
        ext_image_copy_capture_frame_v1_capture(capture.frame);
        // An assertion failing here returns only from this helper, not from the test.
        ASSERT_TRUE(client.roundtrip());
    }
};

TEST_F(ImageCopyCaptureTest, ASessionAnnouncesTheMonitorsBufferAndEachCaptureIsOneMonitorShot) {
    TestClient client(tasks, server.display());
    Capture capture;
    open(client, capture, 1);  // paint_cursors is taken and changes nothing
    // A 64 by 32 monitor, offered in shm formats 0 and 1, which are ARGB8888 and XRGB8888 in
    // wl_shm's numbering.
    EXPECT_THAT(capture.session_events, ElementsAre("buffer_size 64 32", "shm_format 0", "shm_format 1", "done"));

    uint64_t last_id = 0;
    for (uint32_t format : {WL_SHM_FORMAT_XRGB8888, WL_SHM_FORMAT_ARGB8888}) {
        // Four bytes per pixel with no padding, the stride the session accepts.
        auto buffer = client_buffer(client, 64, 32, 64 * 4, format);
        capture.new_frame(client);
        ext_image_copy_capture_frame_v1_attach_buffer(capture.frame, buffer->buffer);
        // The client's 10 by 10 damage is not what comes back: the ready frame reports the whole
        // 64 by 32 buffer as damaged.
        ext_image_copy_capture_frame_v1_damage_buffer(capture.frame, 0, 0, 10, 10);
        ext_image_copy_capture_frame_v1_capture(capture.frame);
        ASSERT_TRUE(client.roundtrip());
        auto shot = next_shot();
        EXPECT_EQ(shot.name, "velmora-0");
        // No area: the shot is of the whole output named velmora-0.
        EXPECT_FALSE(shot.area);
        // Each shot gets a larger id than the last.
        EXPECT_GT(shot.id, last_id);
        last_id = shot.id;
        EXPECT_THAT(capture.frame_events, IsEmpty()) << "answered only once the shot is";

        answer(std::move(shot), desk_of(64, 32));
        ASSERT_TRUE(client.roundtrip());
        EXPECT_THAT(capture.frame_events, ElementsAre("transform 0", "damage 0 0 64 32", "presentation_time", "ready"));
        EXPECT_TRUE(holds_the_desk(*buffer));
        // Dropped so the next new_frame does not break the one-frame-at-a-time rule.
        capture.drop_frame(client);
    }
}

TEST_F(ImageCopyCaptureTest, EachBrokenRuleEndsTheClientWithItsError) {
    struct Case {
        const char* interface;
        uint32_t code;
        const char* text;
        std::function<void(ImageCopyCaptureTest&, TestClient&, Capture&)> provoke;
    };
    // A buffer that does not fit still makes the frame captured.
    const auto captured = [](ImageCopyCaptureTest&, TestClient& client, Capture& capture) {
        // Static so the buffer outlives each call of the lambda; each call replaces it.
        static std::unique_ptr<ClientBuffer> buffer;
        buffer = client_buffer(client, 8, 8, 32);
        capture.new_frame(client);
        ext_image_copy_capture_frame_v1_attach_buffer(capture.frame, buffer->buffer);
        ext_image_copy_capture_frame_v1_capture(capture.frame);
    };
    const Case cases[] = {
        {"ext_image_copy_capture_manager_v1", 1, "unknown capture options 0x2",
         [](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) { test.open(client, capture, 2); }},
        {"ext_image_copy_capture_session_v1", 1, "a session has one frame at a time",
         [](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             capture.new_frame(client);
             capture.new_frame(client);
         }},
        {"ext_image_copy_capture_frame_v1", 1, "captured with no buffer attached",
         [](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             capture.new_frame(client);
             ext_image_copy_capture_frame_v1_capture(capture.frame);
         }},
        {"ext_image_copy_capture_frame_v1", 2, "damage must have a size and start inside the buffer",
         [](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             capture.new_frame(client);
             ext_image_copy_capture_frame_v1_damage_buffer(capture.frame, 0, 0, 0, 10);
         }},
        {"ext_image_copy_capture_frame_v1", 2, "damage must have a size and start inside the buffer",
         [](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             capture.new_frame(client);
             ext_image_copy_capture_frame_v1_damage_buffer(capture.frame, -1, 0, 10, 10);
         }},
        {"ext_image_copy_capture_frame_v1", 3, "the frame was already captured",
         [captured](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             captured(test, client, capture);
             ext_image_copy_capture_frame_v1_capture(capture.frame);
         }},
        {"ext_image_copy_capture_frame_v1", 3, "the frame was already captured",
         [captured](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             captured(test, client, capture);
             // Damage and a new buffer after capture are refused with the same error as a second
             // capture.
             ext_image_copy_capture_frame_v1_damage_buffer(capture.frame, 0, 0, 1, 1);
         }},
        {"ext_image_copy_capture_frame_v1", 3, "the frame was already captured",
         [captured](ImageCopyCaptureTest& test, TestClient& client, Capture& capture) {
             test.open(client, capture);
             captured(test, client, capture);
             ext_image_copy_capture_frame_v1_attach_buffer(capture.frame, client_buffer(client, 64, 32, 256)->buffer);
         }},
    };
    // Each case needs its own client, since the broken rule ends the connection.
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        Capture capture;
        c.provoke(*this, client, capture);
        // The roundtrip fails once the server has ended the client, and the error names the
        // interface and the code.
        EXPECT_FALSE(client.roundtrip()) << c.text;
        EXPECT_EQ(client.protocol_error(), std::pair(std::string(c.interface), c.code)) << c.text;
        EXPECT_THAT(last_client_error(), HasSubstr(c.text));
    }
}

TEST_F(ImageCopyCaptureTest, ACaptureFailsWithTheReasonOfWhatWentWrong) {
    struct Case {
        const char* what;
        int32_t stride;
        bool read_only;
        // Without an answer no shot may be asked for.
        std::optional<Result<casting::shots::Desk, std::string>> answer;
        const char* failed;
    };
    // Failure reasons follow the protocol's enum: 0 unknown, 1 buffer constraints, 2 stopped. A
    // padded stride fails at once on constraints; the other cases fail only after the shot is
    // answered.
    const Case cases[] = {
        {"a padded stride", 64 * 4 + 16, false, std::nullopt, "failed 1"},
        {"no engine", 64 * 4, false, Result<casting::shots::Desk, std::string>(fail(std::string(no_engine))),
         "failed 0"},
        {"a monitor that changed size during the shot", 64 * 4, false, desk_of(32, 32), "failed 0"},
        {"a pool the client shared read-only", 64 * 4, true, desk_of(64, 32), "failed 0"},
    };
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        Capture capture;
        open(client, capture);
        auto buffer = client_buffer(client, 64, 32, c.stride, WL_SHM_FORMAT_XRGB8888, c.read_only);
        capture_into(client, capture, *buffer);
        // The padded stride has no answer, because it failed before any shot was asked for.
        if (c.answer) {
            auto shot = next_shot();
            answer(std::move(shot), *c.answer);
            ASSERT_TRUE(client.roundtrip()) << c.what;
        }
        EXPECT_THAT(capture.frame_events, ElementsAre(c.failed)) << c.what;
        // On every failure the buffer is left as it was.
        EXPECT_TRUE(untouched(*buffer)) << c.what;
        EXPECT_EQ(shots_asked(), 0u) << c.what;
    }
}

TEST_F(ImageCopyCaptureTest, AMonitorThatChangedSizeIsAnnouncedAgainAndTheNextFrameFits) {
    TestClient client(tasks, server.display());
    Capture capture;
    open(client, capture);
    // The monitor shrinks to 32 by 16 after the session opened, so a buffer made for 64 by 32 no
    // longer fits.
    resize({32, 16});
    auto stale = client_buffer(client, 64, 32, 64 * 4);
    capture_into(client, capture, *stale);
    // The frame fails on buffer constraints, and the session announces the new size and formats
    // once more.
    EXPECT_THAT(capture.frame_events, ElementsAre("failed 1"));
    EXPECT_THAT(capture.session_events, ElementsAre("buffer_size 64 32", "shm_format 0", "shm_format 1", "done",
                                                    "buffer_size 32 16", "shm_format 0", "shm_format 1", "done"));
    // Dropped so the session can take the next frame.
    capture.drop_frame(client);

    auto fitting = client_buffer(client, 32, 16, 32 * 4);
    capture_into(client, capture, *fitting);
    auto shot = next_shot();
    answer(std::move(shot), desk_of(32, 16));
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(capture.frame_events, ElementsAre("transform 0", "damage 0 0 32 16", "presentation_time", "ready"));
    EXPECT_TRUE(holds_the_desk(*fitting));
}

TEST_F(ImageCopyCaptureTest, WithoutAMonitorASessionStops) {
    TestClient client(tasks, server.display());
    // The client's output is bound and kept so later sessions can still name it after the unplug.
    wl_output* kept = bound_output(client);
    ASSERT_TRUE(client.roundtrip());

    // A cursor session's capture session has nothing to show, even on a plugged monitor.
    auto* seat = client.bind<wl_seat>(wl_seat_interface, 1);
    auto* sources = client.bind<ext_output_image_capture_source_manager_v1>(
        ext_output_image_capture_source_manager_v1_interface, 1);
    auto* manager = client.bind<ext_image_copy_capture_manager_v1>(ext_image_copy_capture_manager_v1_interface, 1);
    auto* cursor = client.adopt(ext_image_copy_capture_manager_v1_create_pointer_cursor_session(
        manager, client.adopt(ext_output_image_capture_source_manager_v1_create_source(sources, kept)),
        client.adopt(wl_seat_get_pointer(seat))));
    Capture of_the_cursor;
    of_the_cursor.session = client.adopt(ext_image_copy_capture_cursor_session_v1_get_capture_session(cursor));
    ext_image_copy_capture_session_v1_add_listener(of_the_cursor.session, &Capture::session_listener, &of_the_cursor);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_THAT(of_the_cursor.session_events, ElementsAre("stopped"));

    // Unplugged while a session is open: its next capture stops it.
    Capture open_before;
    open(client, open_before, 0, kept);
    unplug();
    auto buffer = client_buffer(client, 64, 32, 64 * 4);
    capture_into(client, open_before, *buffer);
    EXPECT_THAT(open_before.session_events,
                ElementsAre("buffer_size 64 32", "shm_format 0", "shm_format 1", "done", "stopped"));
    // Reason 2 is stopped, and the session itself got stopped after its opening events.
    EXPECT_THAT(open_before.frame_events, ElementsAre("failed 2"));

    // A source of the unplugged output: stopped at once, and so is every capture.
    Capture made_after;
    open(client, made_after, 0, kept);
    // A source on an unplugged output gives a session that stops before any announcement.
    EXPECT_THAT(made_after.session_events, ElementsAre("stopped"));
    capture_into(client, made_after, *buffer);
    EXPECT_THAT(made_after.frame_events, ElementsAre("failed 2"));

    // None of these sessions got as far as asking for a shot.
    EXPECT_EQ(shots_asked(), 0u);
}

TEST_F(ImageCopyCaptureTest, AFrameDestroyedBeforeItsShotIsNeitherWrittenNorAnswered) {
    TestClient client(tasks, server.display());
    Capture capture;
    open(client, capture);
    auto buffer = client_buffer(client, 64, 32, 64 * 4);
    capture_into(client, capture, *buffer);
    // The frame is gone before its shot is answered.
    capture.drop_frame(client);
    ASSERT_TRUE(client.roundtrip());
    auto shot = next_shot();
    answer(std::move(shot), desk_of(64, 32));
    ASSERT_TRUE(client.roundtrip());
    // The answer came for a destroyed frame, so the buffer stays as it was.
    EXPECT_TRUE(untouched(*buffer));
    // The session takes a new frame at once.
    capture_into(client, capture, *buffer);
    // The roundtrip succeeds because the destroyed frame no longer counts against the one-frame
    // rule.
    EXPECT_TRUE(client.roundtrip());
}

TEST_F(ImageCopyCaptureTest, APoolShrunkUnderTheCopyEndsTheClientNotTheDesktop) {
    TestClient client(tasks, server.display());
    Capture capture;
    open(client, capture);
    auto buffer = client_buffer(client, 64, 32, 64 * 4);
    capture_into(client, capture, *buffer);
    auto shot = next_shot();
    // Truncating the pool's file to nothing while the shot is pending leaves the copy nowhere to
    // write.
    ASSERT_EQ(ftruncate(buffer->fd, 0), 0);
    answer(std::move(shot), desk_of(64, 32));
    // The server ends this client with an error on its wl_buffer and does not fail itself.
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error().first, "wl_buffer");

    // Other clients go on copying.
    TestClient other(tasks, server.display());
    Capture next;
    open(other, next);
    auto fresh = client_buffer(other, 64, 32, 64 * 4);
    capture_into(other, next, *fresh);
    auto again = next_shot();
    answer(std::move(again), desk_of(64, 32));
    ASSERT_TRUE(other.roundtrip());
    // A new client's capture still fills its buffer, so the desktop kept running.
    EXPECT_TRUE(holds_the_desk(*fresh));
}

}  // namespace
}  // namespace velmora::compositor::screencopy::testing
