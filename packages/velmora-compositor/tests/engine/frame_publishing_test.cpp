// Publishing committed frames to the stand-in engine: memory frames with the client's pixels,
// GPU copies through a stand-in libgbm and renderer, refused shared memory, the damage box,
// and the pacing of the commit's frame callbacks.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "support/engine_helpers.hpp"
#include "support/temp_folder.hpp"
#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/engine/frame_publishing.hpp"
#include "velmora/compositor/engine/publish_step.hpp"
#include "velmora/compositor/engine/renderer_on_the_way.hpp"
#include "velmora/compositor/portals/hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::Answers;
using testing::EngineFrames;
using testing::MemfdBuffer;

// Reads an unsigned field; a missing one gives all bits set so it fails any comparison with an
// expected value.
std::uint64_t frame_publishing_number(const json::Value& record, const char* key) {
    return stand_in::number_in(record, key).value_or(~0ull);
}

// Wraps a buffer in a frame record whose other fields keep their defaults: no damage, no crop, no
// callbacks.
FrameRecord record_of(BufferRef buffer) { return FrameRecord{.buffer = std::move(buffer)}; }

// Opaque alpha, y in the second byte and x in the low byte, so every pixel of a small buffer is
// distinct: (1,1) is 0xff000101.
std::uint32_t pattern(std::int32_t x, std::int32_t y) { return 0xff000000u | std::uint32_t(y) << 8 | std::uint32_t(x); }

int frame_publishing_count(const log::Capture& capture, const std::string& message) {
    int n = 0;
    for (const auto& event : capture.events()) n += event.message == message;
    return n;
}

// Runs the loop until `done` holds or the limit passes; whether it held.
bool run_until(EngineFrames& engine, const std::function<bool()>& done,
               std::chrono::milliseconds limit = velmora::testing::patience) {
    // The limit is taken once, at the start, so a slow loop cannot stretch it.
    const auto until = std::chrono::steady_clock::now() + limit;
    // A timer due at once that re-arms every 2 ms while `done` fails and time remains, then stops
    // the loop.
    auto check = engine.loop.insert_timer(std::chrono::steady_clock::now(), [&](Instant) {
        if (!done() && std::chrono::steady_clock::now() < until) return TimeoutAction::after(2ms);
        engine.loop.stop();
        return TimeoutAction::drop();
    });
    // False if the timer could not be added or the loop failed to run; otherwise `done` is asked
    // once more, so reaching the limit gives false.
    if (!check || !engine.loop.run([] {})) return false;
    return done();
}

// Keeps when it was answered.
class TimedCallback : public FrameCallback {
public:
    explicit TimedCallback(std::shared_ptr<std::optional<Instant>> answered) : answered_(std::move(answered)) {}
    // The time is taken at the moment of the answer and kept in shared storage, so the test can
    // read it after the callback was moved into the commit.
    void done(std::uint32_t) override { *answered_ = std::chrono::steady_clock::now(); }

private:
    std::shared_ptr<std::optional<Instant>> answered_;
};

class MemoryFrames : public ::testing::Test {
protected:
    // Every test here sends the client's pixels as memory frames.
    void SetUp() override { engine.frames->software_compositing = true; }
    EngineFrames engine;
};

TEST_F(MemoryFrames, ReachTheEngineWithTheClientsPixelsRowByRow) {
    // Rows with padding after them, at an offset in the pool.
    auto buffer = std::make_shared<MemfdBuffer>(16, 8, 80, 64 + 80 * 8, 64);
    buffer->fill(pattern);
    const auto outcome = hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), {}, {});
    EXPECT_EQ(low_byte(outcome), 3) << "the first frame waits for the surface's configure";
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));

    auto imported = engine.records("imported");
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(stand_in::text_in(imported[0], "kind"), "memory");
    EXPECT_EQ(frame_publishing_number(imported[0], "stride"), 64u);
    EXPECT_EQ(frame_publishing_number(imported[0], "fourcc"), fourcc::xrgb8888);
    auto submitted = engine.records("submitted");
    ASSERT_EQ(submitted.size(), 1u);
    const auto rows = buffer->rows();
    // The broker's checksum over the client's rows, taken at stride 64, proves every row arrived
    // without its padding.
    EXPECT_EQ(stand_in::text_in(submitted[0], "checksum"), stand_in::broker_checksum(rows, 16, 8, 64));
    EXPECT_EQ(frame_publishing_number(submitted[0], "first_pixel"), pattern(0, 0));

    // The inverted pattern makes the second upload differ from the first, so a stale copy would
    // fail the checksum.
    buffer->fill([](std::int32_t x, std::int32_t y) { return 0xffffffffu - pattern(x, y); });
    EXPECT_EQ(low_byte(hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), {}, {})), 2);
    EXPECT_EQ(engine.records("submitted", 2).size(), 2u);
    EXPECT_EQ(stand_in::text_in(engine.records("submitted", 2)[1], "checksum"),
              stand_in::broker_checksum(buffer->rows(), 16, 8, 64));
}

TEST_F(MemoryFrames, AWindowsSlotsAreReusedOnceTheEngineLetsGoAndDroppedWhenItsSizeChanges) {
    auto buffer = MemfdBuffer::sized(4, 4);
    // Each frame is shown, and the slot of the one before given back, before the next commit.
    auto busy_slots = [&] {
        int busy = 0;
        for (UploadId id = 1; id <= 3; ++id)
            if (const Slot* slot = engine.frames->uploads.slot_mut(id)) busy += slot->busy;
        return busy;
    };
    for (std::uint32_t i = 1; i <= 3; ++i) {
        hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), {}, {});
        // Waits until frame i is shown and at most one slot is busy, so the next commit finds the
        // previous slot already given back.
        ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == i && busy_slots() <= 1; }))
            << "frame " << i;
    }
    ASSERT_EQ(engine.session().frame_of("app-1"), 3u);
    // The engine releases each frame once the next is shown: two slots take turns.
    EXPECT_EQ(engine.records("imported").size(), 2u);

    // A width of 8 instead of 4 means the idle slot no longer fits the frame, so it is destroyed.
    auto bigger = MemfdBuffer::sized(8, 4);
    hand_over_the_commit(*engine.frames, "app-1", record_of(bigger), {}, {});
    EXPECT_EQ(engine.records("buffer_destroyed").size(), 1u) << "the idle slot of the old size is gone";
}

TEST_F(MemoryFrames, ShmTheEngineCannotTakeIsRefusedNotCopiedAndWarnedOnce) {
    struct Case {
        const char* what;
        std::shared_ptr<MemfdBuffer> buffer;
    };
    // For 8 pixels a row takes 32 bytes: stride 16 is too short, and with stride 32 the last row
    // starts at 96 and ends at 128, past the 112-byte pool.
    const Case cases[] = {
        {"a stride shorter than a row", std::make_shared<MemfdBuffer>(8, 4, 16, 4096)},
        {"a last row ending outside the pool", std::make_shared<MemfdBuffer>(8, 4, 32, 32 * 3 + 16)},
        {"a negative offset", std::make_shared<MemfdBuffer>(8, 4, 32, 4096, -32)},
        {"RGB565", std::make_shared<MemfdBuffer>(8, 4, 16, 4096, 0, fourcc::code('R', 'G', '1', '6'))},
    };
    int window = 0;
    for (const Case& c : cases) {
        log::Capture capture;
        // Each case gets a window of its own, since the warning is given once for each window.
        const std::string app = "app-" + std::to_string(++window);
        // Committing twice returns 0 both times but logs the warning only once.
        EXPECT_EQ(hand_over_the_commit(*engine.frames, app, record_of(c.buffer), {}, {}), 0u) << c.what;
        EXPECT_EQ(hand_over_the_commit(*engine.frames, app, record_of(c.buffer), {}, {}), 0u) << c.what;
        EXPECT_EQ(frame_publishing_count(capture, "this client's window will be blank"), 1) << c.what;
    }
    EXPECT_TRUE(engine.records("submitted", 0).empty());
    // A fresh capture and a new window, so the single event seen is the first warning for RGB565,
    // and its second field holds the reason.
    log::Capture capture;
    hand_over_the_commit(*engine.frames, "app-9", record_of(cases[3].buffer), {}, {});
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].fields.at(1).value,
              "could not put this client's frame in memory for the engine: the engine cannot show fourcc 0x36314752 in "
              "shared memory");
}

// A render node in `folder` and the stand-in GBM on it as the frames' shared-memory allocator.
::testing::AssertionResult give_the_fake_gbm(EngineFrames& engine, testing::TempFolder& folder) {
    testing::put(folder.at("renderD128"), "");
    auto gbm = Gbm::open_library(VELMORA_FAKE_GBM, folder.at("renderD128"));
    if (!gbm) return ::testing::AssertionFailure() << gbm.error().message();
    engine.frames->shm_gbm.emplace(std::move(gbm).value());
    return ::testing::AssertionSuccess();
}

TEST(GpuCopies, GoToTheEngineAsDmabufsFromTheSharedMemoryAllocator) {
    testing::TempFolder folder;
    EngineFrames engine;
    ASSERT_TRUE(give_the_fake_gbm(engine, folder));
    auto renderer = std::make_unique<testing::CopyingRenderer>(folder.at("renderD128"));
    // A reference into the renderer object, which stays valid because the move below transfers
    // only its owner, not the object.
    auto& copies = renderer->copies;
    engine.frames->renderer = std::move(renderer);

    auto buffer = MemfdBuffer::sized(8, 8);
    buffer->fill(pattern);
    // Each frame is shown, and the slot of the one before given back, before the next commit.
    auto busy_slots = [&] {
        int busy = 0;
        for (UploadId id = 1; id <= 3; ++id)
            if (const Slot* slot = engine.frames->uploads.slot_mut(id)) busy += slot->busy;
        return busy;
    };
    for (std::uint32_t i = 1; i <= 3; ++i) {
        hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), {}, {});
        ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == i && busy_slots() <= 1; }))
            << "frame " << i;
    }
    ASSERT_EQ(engine.session().frame_of("app-1"), 3u);
    auto imported = engine.records("imported");
    ASSERT_EQ(imported.size(), 2u) << "two slots take turns";
    EXPECT_EQ(stand_in::text_in(imported[0], "kind"), "dmabuf");
    // In an 8-pixel-wide frame, index 9 is row 1, column 1.
    EXPECT_EQ(copies->front().pixels.at(9), pattern(1, 1)) << "the renderer drew the client's pixels into the slot";
    // The last of the three frames is expected to be copied whole, with no damage box.
    EXPECT_FALSE(copies->back().damage) << "a frame after one that was not shown at once is uploaded whole";

    // A frame after a copy of the same fourcc uploads only its damage.
    FrameRecord damaged = record_of(buffer);
    // The damage starts 4 pixels left of the buffer and runs 100 rows down; clipped to 8x8 it
    // becomes x 0 to 2 and y 2 to 8, that is {0, 2, 2, 6}.
    damaged.damage = BufferRect{-4, 2, 6, 100};
    hand_over_the_commit(*engine.frames, "app-1", damaged, {}, {});
    // Three frames from the loop, plus this one.
    ASSERT_EQ(copies->size(), 4u);
    EXPECT_EQ(copies->back().damage, (BufferRect{0, 2, 2, 6}));
}

// EGL's set-up runs on a thread of its own: a frame committed before it has ended waits for it
// and is copied, rather than taken for a frame with no renderer.
TEST(GpuCopies, AFrameCommittedWhileTheRendererIsStillBeingSetUpWaitsForIt) {
    testing::TempFolder folder;
    EngineFrames engine;
    ASSERT_TRUE(give_the_fake_gbm(engine, folder));
    // The renderer sits in a shared pointer so the set-up lambda can move it out on its own
    // thread.
    auto renderer = std::make_shared<std::unique_ptr<testing::CopyingRenderer>>(
        std::make_unique<testing::CopyingRenderer>(folder.at("renderD128")));
    const auto copies = (*renderer)->copies;
    std::promise<void> let_go;
    auto held = let_go.get_future().share();
    auto [done, done_to_loop] = channel<Unit>();
    // The set-up reports its device at once, then blocks on `held` before handing over the
    // renderer, so the device is known while no renderer exists yet.
    engine.frames->renderer_on_the_way = RendererOnTheWay::start(
        [renderer, held](const DeviceFound& found) -> RendererOnTheWay::Made {
            found(RendererDevice{(*renderer)->node(), std::nullopt});
            held.wait();
            return std::unique_ptr<Renderer>(std::move(*renderer));
        },
        std::move(done));
    ASSERT_TRUE(engine.frames->renderer_on_the_way->device()) << "the device is known while the set-up is held";
    ASSERT_EQ(engine.frames->renderer, nullptr);

    // Another thread lets the set-up finish while the commit below is waiting for the renderer.
    std::thread letting_go([&let_go] { let_go.set_value(); });
    auto buffer = MemfdBuffer::sized(8, 8);
    buffer->fill(pattern);
    hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), {}, {});
    letting_go.join();
    ASSERT_EQ(copies->size(), 1u) << "the frame waited for the renderer and was copied";
    EXPECT_EQ(copies->front().pixels.at(9), pattern(1, 1));
    EXPECT_NE(engine.frames->renderer, nullptr);
    // Once its renderer has been taken, the pending set-up is cleared.
    EXPECT_EQ(engine.frames->renderer_on_the_way, nullptr);
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
}

// A client's dmabuf: counts its releases.
class ClientDmabuf : public ClientBuffer {
public:
    // A 4x4 XRGB8888 dmabuf with one plane on an empty memfd; 16 is a row of four 4-byte pixels.
    ClientDmabuf() {
        auto dmabuf = std::make_shared<Dmabuf>();
        dmabuf->width = 4;
        dmabuf->height = 4;
        dmabuf->fourcc = fourcc::xrgb8888;
        dmabuf->planes.push_back(DmabufPlane{OwnedFd(::memfd_create("test-dmabuf", MFD_CLOEXEC)), 0, 0, 16});
        dmabuf_ = std::move(dmabuf);
    }
    // Only counts releases, so the test can see exactly when, and how often, the buffer comes
    // back.
    void release() override { ++releases; }
    DmabufRef dmabuf() const override { return dmabuf_; }
    int releases = 0;

private:
    DmabufRef dmabuf_;
};

// A dmabuf whose frame waits for the window's first configure is the engine's until it lets
// it go: released then, once, and not at its commit.
TEST(HeldBuffers, AClientsDmabufWaitingForAConfigureIsReleasedOnceWhenTheEngineLetsGo) {
    EngineFrames engine;
    auto [requests, unread] = channel<ClientRequest>();
    // A hub is created only because publish needs one; nothing in this test reads its requests.
    auto [hub, outbound] = ChromeHub::create(std::move(requests), 2, "wayland-1", 0, Portals("wayland-1", {}, {}));
    ASSERT_TRUE(engine.broker->command("on_create nothing"));
    auto first = std::make_shared<ClientDmabuf>();
    auto second = std::make_shared<ClientDmabuf>();
    publish(*engine.frames, *hub, "app-1", WindowFrame{.buffer = first});
    // Pumping for a while shows the waiting frame does not release the client's buffer on its own.
    engine.pump_for(50ms);
    EXPECT_EQ(first->releases, 0) << "the frame waits with the client's buffer";
    const auto surface = engine.session().surfaces.by_app.find("app-1");
    ASSERT_NE(surface, engine.session().surfaces.by_app.end());
    ASSERT_TRUE(engine.broker->configure(surface->second, 4, 4));
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    EXPECT_EQ(first->releases, 0) << "shown, so still the engine's";
    // A newer frame lets the engine release the first buffer, which must then come back exactly
    // once.
    publish(*engine.frames, *hub, "app-1", WindowFrame{.buffer = second});
    ASSERT_TRUE(engine.pump_until([&] { return first->releases == 1; }));
    // Pumping longer checks that no second release follows.
    engine.pump_for(50ms);
    EXPECT_EQ(first->releases, 1);
    EXPECT_EQ(second->releases, 0);
}

TEST(GpuCopies, WithoutARendererOrAnAllocatorTheWindowIsBlank) {
    log::Capture capture;
    EngineFrames engine;
    // There is no renderer, no allocator and no software compositing, so the window is blank and
    // the commit returns 0.
    EXPECT_EQ(hand_over_the_commit(*engine.frames, "app-1", record_of(MemfdBuffer::sized(2, 2)), {}, {}), 0u);
    ASSERT_EQ(frame_publishing_count(capture, "this client's window will be blank"), 1);
    for (const auto& event : capture.events()) {
        if (event.message == "this client's window will be blank") {
            EXPECT_EQ(event.fields.at(1).value,
                      "this client drew into shared memory, and there is no EGL renderer to copy its frames to the GPU "
                      "with");
        }
    }
}

TEST(Gbm, OpeningSaysWhatIsMissing) {
    testing::TempFolder folder;
    // Three failures, each with its own message: a library that cannot be loaded, a library
    // without gbm_create_device, and a render node that is missing.
    auto unloadable = Gbm::open_library("libgbm-that-is-not-there.so.1", "/dev/null");
    ASSERT_FALSE(unloadable);
    EXPECT_TRUE(unloadable.error().message().starts_with("libgbm.so.1 is not loadable, so shm clients cannot be shown: "));
    auto other = Gbm::open_library("libm.so.6", "/dev/null");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(),
              "libgbm.so.1 has no gbm_create_device: it is not libgbm, or one too old to allocate with modifiers");
    auto no_node = Gbm::open_library(VELMORA_FAKE_GBM, folder.at("missing"));
    ASSERT_FALSE(no_node);
    EXPECT_TRUE(no_node.error().message().starts_with("cannot open the render node " + folder.at("missing") + ": "));
}

TEST(Gbm, AllocationsWithAndWithoutModifiers) {
    testing::TempFolder folder;
    testing::put(folder.at("node"), "");
    auto gbm = Gbm::open_library(VELMORA_FAKE_GBM, folder.at("node"));
    ASSERT_TRUE(gbm);
    // An empty modifier list and a list holding only 0 are both allocated, and each buffer reports
    // a different modifier.
    auto implicit = gbm->allocate({4, 4, fourcc::argb8888}, {});
    ASSERT_TRUE(implicit);
    EXPECT_EQ((*implicit)->modifier, 0x00ffffffffffffffull);
    auto linear = gbm->allocate({4, 4, fourcc::argb8888}, {0});
    ASSERT_TRUE(linear);
    EXPECT_EQ((*linear)->modifier, 0u);
    // A 4-pixel row of ARGB8888 takes 16 bytes.
    EXPECT_EQ((*linear)->planes.at(0).stride, 16u);
    auto refused = gbm->allocate({4, 4, fourcc::code('R', 'G', '1', '6')}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "libgbm would not allocate a 4x4 buffer of fourcc 0x36314752");
}

TEST(DamageBox, IsToldOnlyAgainstTheFrameTheEngineShows) {
    // The engine shows a 100x50 crop of a 200x100 buffer for box 7, with damage tracking on.
    const ShownRecord shown{.copy = true, .fourcc = 0, .box = 7, .crop = {0, 0, 100, 50}, .width = 200,
                            .height = 100, .damage_tracked = true};
    FrameRecord record{.answered_box = 7, .buffer = nullptr, .crop = {0, 0, 100, 50}, .transform = 0,
                       .damage = BufferRect{10, 10, 10, 10}, .shown_size = std::pair(200u, 100u)};
    // The crop is shown at 200x100, twice its size, so damage at 10,10 of 10x10 doubles to 20,20
    // of 20x20; the expected box reaches two pixels further on every side, from 18 to 42.
    EXPECT_EQ(damage_box(&shown, record, 200, 100), (DamageBox{18, 18, 24, 24}));
    record.shown_size = std::pair(100u, 50u);
    // When the shown size equals the crop the damage is unchanged.
    EXPECT_EQ(damage_box(&shown, record, 200, 100), (DamageBox{10, 10, 10, 10}));
    // x 150 lies outside the crop's 100-pixel width, so the box is empty.
    record.damage = BufferRect{150, 10, 10, 10};
    EXPECT_EQ(damage_box(&shown, record, 200, 100), DamageBox{}) << "damage outside the crop";
    record.damage = BufferRect{10, 10, 10, 10};
    EXPECT_EQ(damage_box(nullptr, record, 200, 100), DamageBox{}) << "a first frame is sent whole";
    record.answered_box = 8;
    EXPECT_EQ(damage_box(&shown, record, 200, 100), DamageBox{}) << "a frame for another configure";
    record.answered_box = 7;
    // A width of 201 does not match the shown 200, so the box is empty.
    EXPECT_EQ(damage_box(&shown, record, 201, 100), DamageBox{}) << "a buffer of another size";
}

class Pacing : public ::testing::Test {
protected:
    // Puts one frame on screen so that later ones are shown at once.
    void first_frame(EngineFrames& engine) {
        // Memory frames, so the frame reaches the engine without any renderer.
        engine.frames->software_compositing = true;
        hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), {}, {});
        ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    }
    std::shared_ptr<MemfdBuffer> buffer = MemfdBuffer::sized(2, 2);
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(Pacing, CallbacksWaitForTheEnginesReportOfTheirFrame) {
    EngineFrames engine;
    first_frame(engine);
    ASSERT_TRUE(engine.broker->command("reports none"));
    hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), testing::callbacks(answers),
                         testing::feedbacks(answers));
    EXPECT_EQ(answers->done, 0);
    ASSERT_TRUE(engine.broker->command("frame_done 1 2"));
    ASSERT_TRUE(engine.pump_until([&] { return answers->done == 1; }));
    // The frame report answers the done callbacks, but not the presentation feedback, which waits
    // for its own report.
    EXPECT_EQ(answers->presented, 0) << "presentation waits for its own report";
    ASSERT_TRUE(engine.broker->command("presented 1 2"));
    ASSERT_TRUE(engine.pump_until([&] { return answers->presented == 1; }));
}

TEST_F(Pacing, WhatTheEngineDoesNotReportIsAnsweredAfterAQuarterSecond) {
    EngineFrames engine;
    first_frame(engine);
    ASSERT_TRUE(engine.broker->command("reports none"));
    auto answered = std::make_shared<std::optional<Instant>>();
    auto callbacks = testing::callbacks(answers);
    // One more callback alongside the counting ones, recording the moment it is answered.
    callbacks.push_back(std::make_unique<TimedCallback>(answered));
    const auto committed = std::chrono::steady_clock::now();
    hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), std::move(callbacks),
                         testing::feedbacks(answers));
    EXPECT_EQ(answers->done, 0);
    // When it is answered is taken in the callback, so a late loop cannot make it look early.
    ASSERT_TRUE(run_until(engine, [&] { return answered->has_value(); }));
    // At least 250 ms pass between the commit and the answer.
    EXPECT_GE(**answered - committed, 250ms);
    EXPECT_EQ(answers->done, 1);
    // With no report at the deadline, the feedback is discarded rather than presented.
    EXPECT_EQ(answers->discarded, 1);
    EXPECT_FALSE(engine.frames->frame_deadline_watched) << "the timer goes once nothing waits";
}

TEST_F(Pacing, AnEngineThatReportsNoFramesHasCallbacksAnsweredAtOnce) {
    // This library reports no frames, so waiting for a report would never end.
    EngineFrames engine(stand_in::EngineLibrary::NoReportsFrames);
    first_frame(engine);
    hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), testing::callbacks(answers),
                         testing::feedbacks(answers));
    EXPECT_EQ(answers->done, 1);
    EXPECT_EQ(answers->discarded, 1);
    EXPECT_FALSE(engine.frames->frame_deadline_watched);
}

TEST_F(Pacing, HiddenWindowsGetTheirCallbacksOnceASecond) {
    EngineFrames engine;
    first_frame(engine);
    hide(*engine.frames, "app-1");
    // Hiding the window suspends it, and the log records that.
    EXPECT_EQ(engine.log->suspended, (std::vector<std::pair<std::string, bool>>{{"app-1", true}}));
    for (int i = 0; i < 20; ++i)
        hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), testing::callbacks(answers), {});
    engine.pump_for(50ms);
    // 20 commits while at most sixteen callbacks are held, so the four oldest are answered at
    // once; the rest are answered once a second, which run_until waits for.
    EXPECT_EQ(answers->done, 4) << "beyond sixteen held, the oldest go on with their commits";
    EXPECT_TRUE(run_until(engine, [&] { return answers->done == 20; }));
    show(*engine.frames, "app-1");
    EXPECT_EQ(engine.log->suspended.back(), std::pair(std::string("app-1"), false));
}

TEST_F(Pacing, AClosingHiddenWindowHasItsHeldCallbacksAnsweredFirst) {
    EngineFrames engine;
    first_frame(engine);
    release_before_closing(*engine.frames, "app-1");
    // A visible window holds no callbacks, so there is nothing to answer.
    EXPECT_EQ(answers->done, 0) << "a visible window holds nothing";
    hide(*engine.frames, "app-1");
    // Two callbacks are held while the window is hidden, and both are answered when it is released
    // before closing.
    hand_over_the_commit(*engine.frames, "app-1", record_of(buffer), testing::callbacks(answers, 2), {});
    EXPECT_EQ(answers->done, 0);
    release_before_closing(*engine.frames, "app-1");
    EXPECT_EQ(answers->done, 2);
}

}  // namespace
}  // namespace velmora::compositor
