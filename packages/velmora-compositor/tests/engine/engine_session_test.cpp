// The engine session against the stand-in engine: displays and pointers, frames waiting for a
// configure, the submit fallbacks, held buffers taken back, forgetting a window and rejoining
// a restarted engine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/engine_helpers.hpp"
#include "support/temp_folder.hpp"
#include "velmora/compositor/engine/frame_pacing.hpp"
#include "velmora/compositor/engine/memory_frames.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::EngineFrames;
using testing::MemfdBuffer;

std::uint64_t number(const json::Value& record, const char* key) {
    return stand_in::number_in(record, key).value_or(~0ull);
}

// A memory frame of one colour, as the engine session takes it.
struct MemoryFrameOf {
    // content() hands out only this mapping's descriptor and layout, so the frame has to stay
    // alive for as long as a submit made with that content is in use.
    std::unique_ptr<Mapping> mapping;
    FrameContent content() const {
        return c_abi::MemoryFrame{mapping->fd(), mapping->width, mapping->height, mapping->stride(), mapping->fourcc};
    }
};
// Builds an XRGB8888 frame of width by height filled with one 32-bit colour, four bytes a pixel
// with no row padding: a 4x4 frame is 64 bytes. It aborts when the mapping cannot be made because
// its callers have no error path.
MemoryFrameOf memory_frame(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
    auto mapping = Mapping::create("velmora-window", std::size_t(width) * 4 * height);
    if (!mapping) std::abort();
    MemoryFrameOf frame{std::move(mapping).value()};
    frame.mapping->width = width;
    frame.mapping->height = height;
    frame.mapping->fourcc = fourcc::xrgb8888;
    // Each pixel is written as one native 32-bit word, so a colour such as 0xff0000ff is stored in
    // the machine's byte order rather than byte by byte.
    auto* words = reinterpret_cast<std::uint32_t*>(frame.mapping->address());
    std::fill(words, words + std::size_t(width) * height, colour);
    return frame;
}

// Counts the captured events whose message matches exactly; the tests use it to check that a
// warning comes once and not once for each frame.
int count(const log::Capture& capture, const std::string& message) {
    int n = 0;
    for (const auto& event : capture.events()) n += event.message == message;
    return n;
}

TEST(EngineSession, TellsTheEngineItsDisplaysAndPointersEvenWhenThereAreNone) {
    EngineFrames engine;
    // One connector at 10,20 sized 1920x1080 with scale 2, and a second connector that has only an
    // id, so the record shows what is sent for a missing rectangle.
    ConnectorState state{.id = 4, .value = {}, .scale = 2.0, .rect = ConnectorState::Rect{10, 20, 1920, 1080}};
    engine.session().configure_displays({state, ConnectorState{.id = 5}});
    // An empty list is still sent to the engine, and the second record checks that it arrives
    // empty.
    engine.session().configure_displays({});
    engine.session().configure_pointers({PointerBinding{"touchpad", 4}});
    engine.session().configure_pointers({});

    auto displays = engine.records("displays_configured", 2);
    ASSERT_EQ(displays.size(), 2u);
    const auto& first = displays[0].find("displays")->as_array();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(number(first[0], "id"), 4u);
    // The rectangle goes out as x, y, width, height, so element 2 is the width, 1920.
    EXPECT_EQ(first[0].find("rect")->as_array()[2].as_unsigned(), 1920u);
    EXPECT_EQ(first[1].find("rect")->as_array()[2].as_unsigned(), 0u) << "a state without a rectangle sends zeros";
    EXPECT_TRUE(displays[1].find("displays")->as_array().empty());
    auto pointers = engine.records("pointers_configured", 2);
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(stand_in::text_in(pointers[0].find("pointers")->as_array()[0], "device"), "touchpad");
    EXPECT_TRUE(pointers[1].find("pointers")->as_array().empty());
}

TEST(EngineSession, AFrameWaitsForItsSurfacesFirstConfigureAndTheNewestWins) {
    EngineFrames engine;
    ASSERT_TRUE(engine.broker->command("on_create nothing"));
    auto first = MemfdBuffer::sized(4, 4);
    auto second = MemfdBuffer::sized(4, 4);
    auto red = memory_frame(4, 4, 0xffff0000);
    auto blue = memory_frame(4, 4, 0xff0000ff);
    const auto now = std::chrono::steady_clock::now();
    auto queued = engine.session().submit("app-1", first, red.content(), {}, {}, {}, now);
    EXPECT_EQ(queued.kind, Submission::Kind::Queued);
    // A second frame for a window that is still waiting replaces the queued one and hands back the
    // older buffer in `older`, which lets the caller release it.
    auto replaced = engine.session().submit("app-1", second, blue.content(), {}, {}, {}, now);
    EXPECT_EQ(replaced.kind, Submission::Kind::Queued);
    ASSERT_TRUE(replaced.older);
    EXPECT_EQ(std::get<BufferRef>(*replaced.older), first);

    const std::uint32_t surface = *engine.session().surface_for("app-1");
    ASSERT_TRUE(engine.broker->configure(surface, 4, 4));
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    auto submitted = engine.records("submitted");
    ASSERT_EQ(submitted.size(), 1u);
    // The first pixel of the only submit is blue, so the red frame that was replaced never reached
    // the engine.
    EXPECT_EQ(number(submitted[0], "first_pixel"), 0xff0000ffu);
    EXPECT_EQ(engine.log->configured.at(0), std::pair(std::string("app-1"), std::pair(4u, 4u)));
}

TEST(EngineSession, ALibraryWithOnlyThePlainSubmitWarnsOnceForEachThingItLeavesOut) {
    log::Capture capture;
    EngineFrames engine(stand_in::EngineLibrary::SubmitOnly);
    auto buffer = MemfdBuffer::sized(2, 2);
    auto frame = memory_frame(2, 2, 0xff00ff00);
    // A placement with both a crop and transform 1, neither of which the plain submit can carry.
    Placement turned{.box = 0, .crop = {0, 0, 1, 1}, .transform = 1};
    // Three frames are shown one after another, each waiting until frame_of reaches its count.
    // Each warning is still expected once, not three times.
    for (std::uint64_t shown = 1; shown <= 3; ++shown) {
        engine.session().submit("app-1", buffer, frame.content(), turned, {}, {}, std::chrono::steady_clock::now());
        ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == shown; }));
    }
    auto submitted = engine.records("submitted", 2);
    ASSERT_FALSE(submitted.empty());
    EXPECT_EQ(stand_in::text_in(submitted.back(), "call"), "submit");
    EXPECT_EQ(count(capture, "windows drawn turned are shown turned"), 1);
    EXPECT_EQ(count(capture, "resized windows stretch until they redraw"), 1);
    EXPECT_EQ(count(capture, "windows are drawn uncropped, shadows and all"), 1);
}

TEST(EngineSession, BuffersTheEngineNeverReleasesAreTakenBackHalfASecondAfterTheNextFrame) {
    log::Capture capture;
    EngineFrames engine;
    ASSERT_TRUE(engine.broker->command("releases never"));
    auto first = MemfdBuffer::sized(2, 2);
    auto second = MemfdBuffer::sized(2, 2);
    auto a = memory_frame(2, 2, 1);
    auto b = memory_frame(2, 2, 2);
    engine.session().submit("app-1", first, a.content(), {}, {}, {}, std::chrono::steady_clock::now());
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    const auto shown = std::chrono::steady_clock::now();
    engine.session().submit("app-1", second, b.content(), {}, {}, {}, shown);
    // Starts the hold deadline's timer, which is measured from the newer frame.
    arm_the_hold_deadline(*engine.frames);

    // Stops the loop 800 ms after the second submit, which is later than the half-second hold, so
    // the take-back has run by the time the checks read the releases.
    auto stop = engine.loop.insert_timer(shown + 800ms, [&](Instant) {
        engine.loop.stop();
        return TimeoutAction::drop();
    });
    ASSERT_TRUE(stop);
    ASSERT_TRUE(engine.loop.run([] {}));
    EXPECT_EQ(first->releases, 1) << "the superseded buffer comes back";
    EXPECT_EQ(second->releases, 0) << "the newest buffer is the frame on screen";
    EXPECT_EQ(count(capture,
                    "the engine never released a client buffer; taking it back so the client can draw. Something in "
                    "viz is holding a dmabuf it has finished with"),
              1);
}

TEST(EngineSession, ForgettingAWindowDestroysItsBuffersThenItsSurfaceThenTellsThePages) {
    EngineFrames engine;
    // With the engine holding the buffer, only forgetting the window can give it back to the
    // client.
    ASSERT_TRUE(engine.broker->command("releases never"));
    auto buffer = MemfdBuffer::sized(2, 2);
    auto frame = memory_frame(2, 2, 7);
    engine.session().submit("app-1", buffer, frame.content(), {}, {}, {}, std::chrono::steady_clock::now());
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    // Callbacks and feedbacks left waiting on the window, so forgetting it has to answer them:
    // done once, and the feedback discarded.
    auto answers = std::make_shared<testing::Answers>();
    engine.frames->frame_callbacks.wait("app-1", 2, testing::callbacks(answers), testing::feedbacks(answers),
                                        std::chrono::steady_clock::now());

    forget(*engine.frames, "app-1");
    auto destroyed = engine.records("surface_destroyed");
    ASSERT_EQ(destroyed.size(), 1u);
    // Only the two destroy events are kept from the broker's records, in the order they arrived,
    // to show the buffers go before the surface.
    std::vector<std::string> order;
    for (const auto& record : engine.broker->records()) {
        const auto event = stand_in::text_in(record, "event").value_or("");
        if (event == "buffer_destroyed" || event == "surface_destroyed") order.push_back(event);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"buffer_destroyed", "surface_destroyed"}));
    // The client gets its buffer back even though the engine never released it.
    EXPECT_EQ(buffer->releases, 1);
    EXPECT_EQ(answers->done, 1);
    EXPECT_EQ(answers->discarded, 1);
    ASSERT_EQ(engine.log->told.size(), 1u);
    EXPECT_EQ(engine.log->told[0], protocol::HostMessage(protocol::HostMessage::AppClosed{"app-1"}));
    // After forgetting, a window with the same id does not get the first surface, 1, back.
    EXPECT_FALSE(engine.session().surface_for("app-1") == std::optional<std::uint32_t>(1u))
        << "a window with the same id starts afresh";
}

TEST(EngineSession, ARestartedEngineIsJoinedAgainAndGetsEachWindowsLastFrame) {
    log::Capture capture;
    testing::TempFolder folder;
    // The broker's socket lies in a temporary folder so that a restarted broker can listen at the
    // same path.
    EngineFrames engine(stand_in::EngineLibrary::Full, folder.at("broker"));
    // The window's last frame lies in an upload slot, as a memory frame.
    auto mapping = Mapping::create("velmora-window", 4 * 4 * 4);
    ASSERT_TRUE(mapping);
    (*mapping)->width = 4;
    (*mapping)->height = 4;
    (*mapping)->fourcc = fourcc::xrgb8888;
    std::fill_n(reinterpret_cast<std::uint32_t*>((*mapping)->address()), 16, 0xff123456u);
    const FrameContent content =
        c_abi::MemoryFrame{(*mapping)->fd(), 4, 4, 16, fourcc::xrgb8888};
    // The frame is kept in an upload slot and submitted by the slot's id, so the session can send
    // it again after a rejoin.
    const UploadId slot = engine.frames->uploads.add_slot("app-1", std::move(mapping).value(), {4, 4, fourcc::xrgb8888});
    engine.session().submit("app-1", slot, content, {}, {}, {}, std::chrono::steady_clock::now());
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));

    const auto socket = engine.broker->socket();
    ASSERT_TRUE(engine.broker->go_away());
    ASSERT_TRUE(engine.pump_until([&] { return engine.frames->engine_went_away; }));
    // The old broker is dropped before the new one starts on the same socket.
    engine.broker.reset();
    auto restarted = stand_in::EngineBroker::start(socket);
    ASSERT_TRUE(restarted) << restarted.error();
    engine.broker.emplace(std::move(restarted).value());

    rejoin_the_engine(*engine.frames, std::nullopt);
    ASSERT_TRUE(engine.session().joined());
    EXPECT_FALSE(engine.frames->engine_went_away);
    // The restated frame is the only submit the new engine receives, and it carries the slot's
    // colour.
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    auto submitted = engine.records("submitted");
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(number(submitted[0], "first_pixel"), 0xff123456u);
    EXPECT_EQ(engine.log->restated, 1);
    EXPECT_EQ(count(capture, "rejoined the engine and restated this desktop to it"), 1);
    // The slot stays busy because it holds the frame now on screen.
    EXPECT_TRUE(engine.frames->uploads.slot_mut(slot)->busy) << "the frame on screen is not given back";
}

TEST(EngineSession, AFailedRejoinLeavesNoConnectionAndMakesNoEngineCall) {
    log::Capture capture;
    EngineFrames engine;
    auto buffer = MemfdBuffer::sized(2, 2);
    auto frame = memory_frame(2, 2, 7);
    engine.session().submit("app-1", buffer, frame.content(), {}, {}, {}, std::chrono::steady_clock::now());
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));
    ASSERT_TRUE(engine.broker->go_away());
    // With the broker gone there is nothing at the socket, so each rejoin below fails.
    engine.broker.reset();

    // Two failed rejoins in a row still produce a single warning, as the count below checks.
    rejoin_the_engine(*engine.frames, 41);
    rejoin_the_engine(*engine.frames, 42);
    EXPECT_FALSE(engine.session().joined());
    EXPECT_FALSE(engine.frames->engine_watch) << "the dead connection's descriptor is no longer watched";
    // The window could not be put back on an engine, so its held buffer goes back to the client.
    EXPECT_EQ(buffer->releases, 1) << "a window that could not be put back gets its buffer back";
    EXPECT_EQ(count(capture,
                    "there is a new engine at the broker socket and this compositor could not join it; every window "
                    "on this desktop will be blank until one it can join arrives"),
              1);
    // Without a connection nothing reaches the library.
    pump_the_engine(*engine.frames);
    // Without a connection the submit reports NotShown instead of queueing the frame.
    EXPECT_EQ(engine.session().submit("app-1", buffer, frame.content(), {}, {}, {}, std::chrono::steady_clock::now())
                  .kind,
              Submission::Kind::NotShown);
    forget(*engine.frames, "app-1");
}

}  // namespace
}  // namespace velmora::compositor

namespace velmora::compositor {
namespace {

TEST(EngineSession, ADestroyedClientBufferIsForgottenByTheEngineAndNeverReleased) {
    testing::EngineFrames engine;
    ASSERT_TRUE(engine.broker->command("releases never"));
    auto buffer = testing::MemfdBuffer::sized(2, 2);
    auto mapping = Mapping::create("velmora-window", 16);
    ASSERT_TRUE(mapping);
    // A 2x2 frame of four-byte pixels: stride 8, and 16 bytes in the mapping.
    const FrameContent content = c_abi::MemoryFrame{(*mapping)->fd(), 2, 2, 8, fourcc::xrgb8888};
    engine.session().submit("app-1", buffer, content, {}, {}, {}, std::chrono::steady_clock::now());
    ASSERT_TRUE(engine.pump_until([&] { return engine.session().frame_of("app-1") == 1u; }));

    // The client destroyed the buffer while the engine held it: the engine is told the buffer is
    // destroyed, and the surface no longer counts as holding one.
    a_buffer_was_destroyed(*engine.frames, *buffer);
    EXPECT_EQ(engine.records("buffer_destroyed").size(), 1u);
    EXPECT_FALSE(engine.session().held_buffers.holds(*engine.session().surface_for("app-1")));
    forget(*engine.frames, "app-1");
    // Forgetting the window afterwards releases nothing, since the buffer is already gone.
    EXPECT_EQ(buffer->releases, 0) << "a destroyed buffer has no client to release it to";
}

}  // namespace
}  // namespace velmora::compositor
