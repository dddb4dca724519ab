// The publish step and the re-show of a commit against the stand-in engine: the crop of a
// new mapping shown again without a new buffer (and not twice), the shell's wait for a
// presented frame, the sync numbers of frames published while popup moves are held, the
// frame timings, and the buffer released unless the engine keeps it.
#include "velmora/compositor/engine/publish_step.hpp"

#include <gtest/gtest.h>

#include "support/engine_helpers.hpp"
#include "support/hub_fixture.hpp"
#include "velmora/compositor/windows/reshowing.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using surface_commit::Published;
using testing::EngineFrames;
using testing::MemfdBuffer;

class PublishStep : public testing::HubFixture {
protected:
    // Software compositing makes the engine take memory copies of frames, which the release check
    // at the end relies on.
    void SetUp() override { engine.frames->software_compositing = true; }

    // Publishes the buffer for app-1 at its own size, with the given mapping, no damage and no
    // answer.
    Published frame_of(std::shared_ptr<MemfdBuffer> buffer, surface_commit::Mapping mapping = {}) {
        const auto layout = buffer->shm();
        return publish(*engine.frames, *hub_, "app-1",
                       WindowFrame{.buffer = buffer,
                                   .buffer_size = std::pair(std::uint32_t(layout->width), std::uint32_t(layout->height)),
                                   .mapping = mapping,
                                   .damage = std::nullopt,
                                   .answer = {}});
    }
    void first_frame() {
        frame_of(buffer);
        // Waits until the engine's session shows frame 1 of app-1, so each test starts from a
        // window with one frame.
        ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    }

    EngineFrames engine;
    std::shared_ptr<MemfdBuffer> buffer = MemfdBuffer::sized(800, 600);
};

// Scale 2 doubles the geometry into buffer pixels: x 10 becomes 20 and width 380 becomes 760.
TEST_F(PublishStep, ANewMappingShowsTheHeldFrameAgainWithItsCropOnce) {
    first_frame();
    surface_commit::Mapping mapping;
    mapping.scale = 2;
    mapping.geometry = wayland::Rect{10, 10, 380, 280};
    // The re-show is published as app-1's frame 2. It reuses the buffer the engine already holds,
    // as the equal buffer numbers show.
    const Published again = show_again(*engine.frames, "app-1", mapping, {});
    EXPECT_EQ(again, (Published{Published::Framed{"app-1", 2}}));
    const auto submitted = engine.records("submitted", 2);
    ASSERT_EQ(submitted.size(), 2u);
    const json::Value& crop = *submitted[1].find("crop");
    EXPECT_EQ(crop.as_array()[0].as_unsigned(), 20u);
    EXPECT_EQ(crop.as_array()[2].as_unsigned(), 760u);
    EXPECT_EQ(stand_in::number_in(submitted[1], "buffer"), stand_in::number_in(submitted[0], "buffer"))
        << "the same frame, not a new import";
    // A second re-show with the same mapping publishes nothing, and so does one for a window the
    // engine never had.
    EXPECT_EQ(show_again(*engine.frames, "app-1", mapping, {}), (Published{Published::Nothing{}}))
        << "the engine already shows it so";
    EXPECT_EQ(show_again(*engine.frames, "app-2", mapping, {}), (Published{Published::Nothing{}}))
        << "a window the engine has nothing of";
}

TEST_F(PublishStep, TheShellHearsOnceTheFirstFrameIsOnScreen) {
    // The wait has to be registered before the first frame, or there is nothing to be told.
    engine.frames->presentations.appeared("app-1");
    first_frame();
    ASSERT_TRUE(engine.pump_until([&] { return !engine.log->told.empty(); }));
    EXPECT_EQ(engine.log->told.front(), protocol::HostMessage(protocol::HostMessage::AppPresented{"app-1"}));
    frame_of(buffer);
    engine.pump_for(100ms);
    // A further frame after the first is presented does not tell the shell again.
    EXPECT_EQ(engine.log->told.size(), 1u) << "told once";
}

TEST_F(PublishStep, WhileMovesAreHeldEachFrameIsNumberedForTheShellAndTheEngine) {
    first_frame();
    // Frames are numbered only while moves are held.
    EXPECT_TRUE(engine.frames->app_frames.empty()) << "no moves held: nothing numbered";
    // The model must name the window app-1 so that the numbered frames belong to it.
    const std::string id = hub_->host.with([](Model& model) { return model.app_created(protocol::Owner{}); });
    ASSERT_EQ(id, "app-1");
    // Any held message turns numbering on; its content does not matter here.
    engine.frames->held_moves.push_back(protocol::HostMessage(protocol::HostMessage::AppClosed{"app-5"}));
    frame_of(buffer);
    frame_of(buffer);
    // Each frame published while moves are held gets the next number, 1 then 2, and the engine
    // gets a sync record with the same number.
    EXPECT_EQ(engine.frames->app_frames,
              (std::vector<protocol::AppFrame>{{"app-1", 1}, {"app-1", 2}}));
    const auto synced = engine.records("synced", 2);
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(stand_in::number_in(synced[1], "value"), 2u);
}

TEST_F(PublishStep, FeedsTheFrameTimingsAndReleasesWhatTheEngineDoesNotKeep) {
    // A key press 40 ms back makes the first publish count as a response of at least 40 ms. The
    // press is then cleared, so later frames do not count.
    engine.frames->key_pressed_at = std::chrono::steady_clock::now() - 40ms;
    first_frame();
    frame_of(buffer);
    const FrameTimings timings = hub_->frame_timings.with([](FrameTimings& t) { return t; });
    EXPECT_EQ(timings.commits.count, 2u);
    // Two commits give one idle gap, measured from the end of the first publish to the second.
    EXPECT_EQ(timings.idle.count, 1u) << "idle runs from the end of the first publish";
    EXPECT_EQ(timings.response.count, 1u);
    EXPECT_GE(timings.response.worst, 40ms);
    EXPECT_FALSE(engine.frames->key_pressed_at);
    // Each of the two publishes released the client's buffer.
    EXPECT_EQ(buffer->releases, 2) << "memory frames are copies: the client's buffer is free at once";
}

}  // namespace
}  // namespace velmora::compositor
