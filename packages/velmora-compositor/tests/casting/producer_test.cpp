/*
 * Runs the casting producer against a real PipeWire daemon started for each test. LoopSide plays
 * the compositor's loop, while gst-launch-1.0 or DmabufConsumer play the consumers. LoopSide
 * paints every lent buffer in one BGRx colour and sends it back as a frame, so a consumer can
 * check every pixel. The requester's events and the ids of ToWayland Ended are recorded for the
 * assertions. The log capture supplies the producer thread's own record, used to count links, ends
 * and warnings, and through story() to explain failures. GPU cases load VELMORA_FAKE_GBM against
 * an empty render-node file and steer it through environment variables.
 */
#include "velmora/compositor/casting/producer.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "casting/pipewire_daemon.hpp"
#include "casting/pipewire_loop.hpp"
#include "velmora/compositor/engine/engine_buffers.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::casting {
namespace {

using namespace std::chrono_literals;
using testing::PipewireDaemon;
using testing::RuntimeFolder;
using testing::TempFolder;

// Every check in this file compares 4-byte groups against exactly these bytes, so a frame passes
// only when painted in full.
constexpr std::uint8_t colour[4] = {0x20, 0x40, 0x60, 0xff};  // B, G, R, x

// The loop's end, as small as a test needs: it fills every lent buffer (shared memory, or a
// dmabuf's first plane) with one colour and hands it back, and asks for buffers while the
// stream runs.
class LoopSide {
public:
    // std::visit sends each ToWayland alternative to the overload of `on` for its type. Requester
    // events are stored as their debug strings, so tests compare text such as "Ready { node: N }".
    explicit LoopSide(std::optional<std::string> render_node = std::nullopt, std::string gbm_library = "libgbm.so.1")
        : loop_([this](ToWayland& message) { std::visit([&](auto& what) { on(what); }, message.what); },
                [this](Event& event) { events.push_back(event.debug()); }, std::move(render_node),
                std::move(gbm_library)) {}

    void cast(StreamId id, std::uint32_t width, std::uint32_t height,
              const std::optional<negotiation::Gpu>& gpu = std::nullopt) {
        // The requester callback is the loop's listener, so Ready and Ended for this cast arrive
        // in `events` on the test's thread.
        send({ToPipewire::Cast{negotiation::offer(gpu), loop_.listener(), id, width, height, 0}});
    }
    void send(ToPipewire message) { ASSERT_TRUE(loop_.send(std::move(message))); }

    // Runs the loop until `done` holds; false when `limit` passed first. Buffers the consumer
    // gave back are lent only when asked for, so it asks while the stream runs.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        // Only cast_id's stream is asked for. It stays 1, so a second cast made by the same
        // LoopSide gets no NeedBuffer from these ticks.
        return loop_.run_until(done, limit, [&] { if (streaming) send({ToPipewire::NeedBuffer{cast_id}}); }, 10ms);
    }

    std::optional<std::uint32_t> node() const {
        for (const auto& event : events)
            if (event.rfind("Ready { node: ", 0) == 0) return std::stoul(event.substr(14));
        return std::nullopt;
    }

    std::vector<std::string> events;  // the requester's, in their debug form
    std::vector<StreamId> ended;      // ToWayland Ended
    std::optional<negotiation::Negotiated> format;
    std::size_t frames = 0;
    bool streaming = false;
    std::optional<OwnedFd> first_fence;  // goes with the first frame
    StreamId cast_id{1};

private:
    // Buffers known under the old format are forgotten; a later Lent for one of them is ignored
    // until it is Added again.
    void on(ToWayland::Format& message) {
        format = message.negotiated;
        buffers_.clear();
        dmabufs_.clear();
    }
    void on(ToWayland::Added& message) {
        // Any target that is not a mapping is taken to be a dmabuf; std::get throws if it is
        // neither.
        if (auto* mapping = std::get_if<std::shared_ptr<memory::Mapping>>(&message.target))
            buffers_[message.buffer] = *mapping;
        else dmabufs_[message.buffer] = std::get<std::shared_ptr<const Dmabuf>>(message.target);
    }
    void on(ToWayland::Removed& message) {
        buffers_.erase(message.buffer);
        dmabufs_.erase(message.buffer);
    }
    void on(ToWayland::Lent& message) {
        // Without a format there is nothing to paint by, and the lent buffer gets no frame back.
        if (!format) return;
        std::uint32_t width = 0, height = 0;
        if (const auto* shm = std::get_if<negotiation::Negotiated::Shm>(&format->what)) {
            auto found = buffers_.find(message.buffer);
            if (found == buffers_.end()) return;
            paint(found->second->bytes());
            width = shm->width, height = shm->height;
        } else {
            // The GPU's part, done by hand: the buffer's plane is memory this process can map.
            auto found = dmabufs_.find(message.buffer);
            if (found == dmabufs_.end()) return;
            const DmabufPlane& plane = found->second->planes.at(0);
            // The mapping starts at 0 and reaches the plane's end. For example, offset 0, stride
            // 256 and height 48 give 12288 bytes.
            const std::size_t size = std::size_t(plane.offset) + std::size_t(plane.stride) * found->second->height;
            void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, plane.fd.get(), 0);
            // ASSERT_NE leaves this handler on failure, so no frame is sent for the buffer.
            ASSERT_NE(at, MAP_FAILED);
            paint({static_cast<std::uint8_t*>(at) + plane.offset, size - plane.offset});
            ::munmap(at, size);
            width = found->second->width, height = found->second->height;
        }
        ++frames;
        // Only the first frame after first_fence is set carries it; the exchange empties it, so
        // later frames go without a fence.
        std::optional<OwnedFd> fence = std::exchange(first_fence, std::nullopt);
        // The damage is one rectangle covering the whole buffer. Cursor state 2 is the one the
        // metadata tests show leaving the cursor meta untouched.
        send({ToPipewire::Frame{{{0, 0, std::int32_t(width), std::int32_t(height)}},
                                message.id, {2, 0, 0}, message.buffer, std::move(fence)}});
    }
    static void paint(std::span<std::uint8_t> bytes) {
        // Only whole 4-byte pixels are written; a tail shorter than 4 bytes stays as it was.
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) std::copy(colour, colour + 4, bytes.data() + i);
    }
    void on(ToWayland::Streaming& message) { streaming = message.on; }
    void on(ToWayland::Ended& message) { ended.push_back(message.id); }

    testing::PipewireLoop loop_;
    std::map<BufferId, std::shared_ptr<memory::Mapping>> buffers_;
    std::map<BufferId, std::shared_ptr<const Dmabuf>> dmabufs_;
};

// A consumer of the test's own on a thread of its own, for what gst's pipewiresrc does not ask
// for: dmabufs with a modifier. It reads each frame's first plane through its descriptor.
class DmabufConsumer {
public:
    // `listed`: the modifiers go as a choice, even one of them.
    DmabufConsumer(std::uint32_t node, const std::vector<std::uint64_t>& modifiers, bool listed) {
        pw_init(nullptr, nullptr);
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.param_changed = &DmabufConsumer::param_changed;
        events_.process = &DmabufConsumer::process;
        // The thread loop runs from here on, so every stream call below is made with its lock
        // held.
        loop_ = pw_thread_loop_new("dmabuf-consumer", nullptr);
        check(loop_ != nullptr && pw_thread_loop_start(loop_) == 0, "a test's consumer has a loop");
        pw_thread_loop_lock(loop_);
        stream_ = pw_stream_new_simple(
            pw_thread_loop_get_loop(loop_), "velmora-test-consumer",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr), &events_, this);
        check(stream_ != nullptr, "a test's consumer has a stream");
        std::uint8_t room[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(room, sizeof room);
        spa_pod_frame object, choice;
        // The one EnumFormat offered is raw video in BGRx, carrying a mandatory modifier property.
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), 0);
        if (!listed) {
            // A consumer that fixes its modifier names it alone.
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
            spa_pod_builder_long(&b, std::int64_t(modifiers.front()));
        } else {
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier,
                                 SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
            // In an SPA enum choice the first value is the default, so the first modifier appears
            // twice: once as the default and again in the list.
            spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
            spa_pod_builder_long(&b, std::int64_t(modifiers.front()));
            for (std::uint64_t modifier : modifiers) spa_pod_builder_long(&b, std::int64_t(modifier));
            spa_pod_builder_pop(&b, &choice);
        }
        // Sizes range from 1x1 to 8192x8192, preferring 64x48. The framerate may be anything from
        // 0/1 to 1000/1.
        const spa_rectangle least{1, 1}, most{8192, 8192}, preferred{64, 48};
        const spa_fraction none{0, 1}, fastest{1000, 1};
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &least, &most),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&none, &none, &fastest), 0);
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
        // The stream targets the producer's node by id and links automatically.
        check(pw_stream_connect(stream_, SPA_DIRECTION_INPUT, node, PW_STREAM_FLAG_AUTOCONNECT, &format, 1) == 0,
              "a test's consumer connects");
        pw_thread_loop_unlock(loop_);
    }
    DmabufConsumer(const DmabufConsumer&) = delete;
    DmabufConsumer& operator=(const DmabufConsumer&) = delete;
    // The stream is destroyed under the loop's lock while the thread still runs; only then is the
    // thread stopped and the loop freed.
    ~DmabufConsumer() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }

    struct Seen {
        std::optional<std::uint64_t> modifier;  // of the last format
        std::size_t frames = 0;                 // dmabufs whose plane held the loop's colour throughout
        std::uint32_t planes = 0;               // of the last buffer read
        std::vector<std::string> wrong;         // what any other buffer was
    };
    Seen seen() const {
        // Returns a copy taken under the lock, since process() updates seen_ on the consumer's own
        // thread.
        std::lock_guard hold(lock_);
        return seen_;
    }

private:
    static void param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<DmabufConsumer*>(data);
        // Only a set format matters here; a null param means the format was cleared.
        if (id != SPA_PARAM_Format || param == nullptr) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        {
            std::lock_guard hold(self->lock_);
            self->seen_.modifier = info.modifier;
        }
        std::uint8_t room[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(room, sizeof room);
        // Limits the buffers the consumer accepts to the DmaBuf data type once a format is set.
        const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_DmaBuf)));
        pw_stream_update_params(self->stream_, &buffers, 1);
    }
    static void process(void* data) {
        auto* self = static_cast<DmabufConsumer*>(data);
        // Reads and requeues every buffer that is ready, not just one per call.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            self->read(*buffer->buffer);
            pw_stream_queue_buffer(self->stream_, buffer);
        }
    }
    void read(const spa_buffer& buffer) {
        std::string wrong;
        // Checks every plane, stopping at the first problem. For 64x48 at 4 bytes a pixel, the
        // expected stride is 256 and the size 12288.
        for (std::uint32_t i = 0; i < buffer.n_datas && wrong.empty(); ++i) {
            const spa_data& plane = buffer.datas[i];
            // A plane that is not a dmabuf is reported by its type number; came_unfilled looks for
            // SPA_ID_INVALID among these.
            if (plane.type != SPA_DATA_DmaBuf) wrong = "data type " + std::to_string(plane.type);
            else if (plane.chunk->stride != 64 * 4 || plane.chunk->size != 64 * 4 * 48)
                wrong = "stride " + std::to_string(plane.chunk->stride) + ", size " + std::to_string(plane.chunk->size);
        }
        // Only the first plane's pixels are read; the other planes are checked for type, stride
        // and size alone.
        const spa_data& plane = buffer.datas[0];
        if (wrong.empty()) {
            // The mapping begins at offset 0, so it runs to mapoffset plus the chunk's size.
            const std::size_t size = plane.mapoffset + plane.chunk->size;
            void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, int(plane.fd), 0);
            if (at == MAP_FAILED) {
                wrong = "no mapping";
            } else {
                const auto* bytes = static_cast<const std::uint8_t*>(at) + plane.mapoffset;
                for (std::size_t i = 0; i + 4 <= plane.chunk->size && wrong.empty(); i += 4)
                    if (std::memcmp(bytes + i, colour, 4) != 0) wrong = "a pixel not of the colour at " + std::to_string(i);
                ::munmap(at, size);
            }
        }
        std::lock_guard hold(lock_);
        seen_.planes = buffer.n_datas;
        // At most eight problems are kept; any after that are not recorded.
        if (wrong.empty()) ++seen_.frames;
        else if (seen_.wrong.size() < 8) seen_.wrong.push_back(std::move(wrong));
    }

    pw_stream_events events_{};
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    mutable std::mutex lock_;
    Seen seen_;
};

// Whether every buffer a consumer saw came without memory.
bool came_unfilled(const DmabufConsumer::Seen& seen) {
    // With no problems recorded the answer is false, so a consumer that saw nothing, or only good
    // frames, does not count as unfilled.
    return !seen.wrong.empty() && std::all_of(seen.wrong.begin(), seen.wrong.end(), [](const std::string& wrong) {
               return wrong == "data type " + std::to_string(SPA_ID_INVALID);
           });
}

// The PipeWire thread's story, for a failure's message.
std::string story(const log::Capture& capture) {
    std::string out;
    for (const auto& event : capture.events()) {
        // Only the producer's log target tells the story; events from anywhere else are left out.
        if (event.target != "velmora_compositor::casting::producer") continue;
        out += event.message;
        for (const auto& field : event.fields) out += " " + field.name + "=" + field.value;
        out += "\n";
    }
    return out;
}

// A fence that never signals: the read end of a pipe nobody writes; and its other end.
std::pair<OwnedFd, OwnedFd> silent_fence() {
    int ends[2];
    // O_CLOEXEC keeps both ends out of spawned consumer processes, where an inherited read end
    // would keep the pipe's reader open.
    check(::pipe2(ends, O_CLOEXEC) == 0, "a test can make a pipe");
    return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

// Whether the reading end of the pipe is closed: a write finds no reader.
bool reader_closed(const OwnedFd& writer) {
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored so a write with no reader fails with EPIPE instead of ending the test
    // process. While the reader is still open, the write succeeds and leaves one byte in the pipe.
    return ::write(writer.get(), "x", 1) < 0 && errno == EPIPE;
}

std::size_t count(const log::Capture& capture, std::string_view message) {
    std::size_t n = 0;
    // Counts events whose message matches exactly, at any level and from any target.
    for (const auto& event : capture.events()) n += event.message == message;
    return n;
}

// WNOHANG returns at once; this is true only when the child has just been reaped, and only then is
// status filled.
bool exited(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// Skips the test when the daemon or the gst tool it spawns is missing.
#define NEEDS_PIPEWIRE()                                                                              \
    if (!PipewireDaemon::installed() || !testing::on_path("gst-launch-1.0"))                         \
    GTEST_SKIP() << "pipewire, wireplumber or gst-launch-1.0 is not installed"

TEST(CastProducer, AConsumerReadsTheLoopsFramesAndItsLeavingEndsTheCast) {
    NEEDS_PIPEWIRE();
    PipewireDaemon daemon;
    log::Capture capture;
    LoopSide side;
    side.cast(StreamId{1}, 64, 48);
    ASSERT_TRUE(side.run_until([&] { return side.node().has_value(); }, 20s)) << ::testing::PrintToString(side.events);
    const std::uint32_t node = *side.node();
    // The first frame's GPU fence never signals: it is waited for, then the frame goes anyway.
    auto [fence, fence_writer] = silent_fence();
    // Set before any consumer exists, so it goes with the first frame the loop sends.
    side.first_fence = std::move(fence);

    // pw-dump shows whether the cast's node is registered as a video source under the expected
    // name.
    const auto dump = dbus::testing::run_program({"pw-dump"});
    EXPECT_NE(dump.out.find("\"node.name\": \"velmora-cast\""), std::string::npos);
    EXPECT_NE(dump.out.find("\"media.class\": \"Video/Source\""), std::string::npos);

    TempFolder folder;
    auto environment = daemon.environment();
    // gst takes five buffers, writes them to the file and exits; its leaving should end the cast.
    const pid_t consumer = testing::spawn_client(
        {"gst-launch-1.0", "pipewiresrc", "path=" + std::to_string(node), "num-buffers=5", "!",
         "video/x-raw,format=BGRx", "!", "filesink", "location=" + folder.at("frames")},
        environment, folder.at("gst.log"));
    ASSERT_GT(consumer, 0);
    int status = -1;
    bool gone = false;
    const bool over = side.run_until(
        [&] {
            // gone latches, so a child already reaped is not waited on again.
            gone = gone || exited(consumer, status);
            // Two events mean Ready plus the Ended that follows the consumer's leaving.
            return gone && !side.ended.empty() && side.events.size() == 2;
        },
        60s);
    // A consumer still alive after the wait is killed and reaped, so no process outlives the test.
    if (!gone) ::kill(consumer, SIGKILL), ::waitpid(consumer, &status, 0);
    ASSERT_TRUE(over) << testing::contents(folder.at("gst.log")) << story(capture);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::contents(folder.at("gst.log"));

    EXPECT_EQ(side.format, (negotiation::Negotiated{negotiation::Negotiated::Shm{64, 48, negotiation::Pixel::Bgrx}}));
    const std::string frames = testing::contents(folder.at("frames"));
    // Five frames of 64x48 at 4 bytes a pixel make 61440 bytes.
    ASSERT_EQ(frames.size(), 5u * 64 * 48 * 4) << side.frames << " frames sent\n"
                                                << testing::contents(folder.at("gst.log")) << story(capture);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < frames.size(); i += 4)
        wrong += std::memcmp(frames.data() + i, colour, 4) != 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(side.events, (std::vector<std::string>{"Ready { node: " + std::to_string(node) + " }", "Ended(ConsumerLeft)"}));
    EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{1}});
    // The producer closed the fence's read end once it stopped waiting for it.
    EXPECT_TRUE(reader_closed(fence_writer));
    bool timed_out = false;
    for (const auto& event : capture.events())
        if (event.message == "a cast frame's GPU fence did not signal in time")
            timed_out = event.level == log::Level::Warn && event.fields == std::vector{log::Field::plain("ready", 0)};
    EXPECT_TRUE(timed_out) << story(capture);
}

TEST(CastProducer, ACastEndsOnlyWhenItsLastConsumerLeaves) {
    NEEDS_PIPEWIRE();
    PipewireDaemon daemon;
    log::Capture capture;
    LoopSide side;
    side.cast(StreamId{1}, 32, 32);
    ASSERT_TRUE(side.run_until([&] { return side.node().has_value(); }, 20s));
    TempFolder folder;
    // With no frame count the consumer runs until killed; with one, gst exits after that many
    // buffers.
    auto consumer = [&](std::optional<int> frames, const std::string& name) {
        std::vector<std::string> argv{"gst-launch-1.0", "pipewiresrc", "path=" + std::to_string(*side.node())};
        if (frames) argv.push_back("num-buffers=" + std::to_string(*frames));
        for (const char* rest : {"!", "video/x-raw,format=BGRx", "!", "fakesink"}) argv.push_back(rest);
        return testing::spawn_client(argv, daemon.environment(), folder.at(name));
    };
    // The lasting one links first and stays until the brief one is gone, so the brief one never
    // leaves the cast alone; then it is killed, which leaves too.
    const pid_t lasting = consumer(std::nullopt, "lasting.log");
    (void)side.run_until([&] { return count(capture, "a consumer linked to a cast") >= 1; }, 20s);
    // Spawned only after the first link, so that two links can overlap.
    const pid_t brief = consumer(5, "brief.log");
    int status = -1;
    bool brief_gone = false;
    (void)side.run_until([&] { return brief_gone = brief_gone || exited(brief, status); }, 60s);
    // A brief consumer still running after 60s is killed and reaped.
    if (!brief_gone) ::kill(brief, SIGKILL), ::waitpid(brief, &status, 0);
    ::kill(lasting, SIGKILL);
    ::waitpid(lasting, &status, 0);
    // Waits for Ready plus one Ended after both consumers are gone.
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 2; }, 20s)) << story(capture);
    EXPECT_EQ(side.events[1], "Ended(ConsumerLeft)");
    // Consumers may link and unlink more than once while they negotiate; what holds is that
    // the cast ends once, when the links it counts come to none, and not before.
    int linked = 0, most = 0, ends = 0;
    bool early = false;
    // Replays the log in order: linked tracks current links, most their peak, and a "cast ended"
    // seen while links remain marks an early end.
    for (const auto& event : capture.events()) {
        if (event.message == "a consumer linked to a cast") most = std::max(most, ++linked);
        if (event.message == "a consumer unlinked from a cast") --linked;
        if (event.message == "cast ended") {
            ++ends;
            early = early || linked != 0;
        }
    }
    // If the links never overlapped, the run cannot show that one leaving was ignored, so the test
    // is skipped.
    if (most < 2)
        GTEST_SKIP() << "the consumers were not linked at once\n"
                     << story(capture) << testing::contents(folder.at("lasting.log"));
    EXPECT_EQ(ends, 1) << story(capture);
    EXPECT_FALSE(early) << story(capture);
}

TEST(CastProducer, TheLoopEndsACastOnceAndTheConnectionServesTheNext) {
    NEEDS_PIPEWIRE();
    PipewireDaemon daemon;
    log::Capture capture;
    LoopSide side;
    side.cast(StreamId{1}, 32, 32);
    ASSERT_TRUE(side.run_until([&] { return side.node().has_value(); }, 20s));
    // A frame in a buffer that was never lent is dropped, its fence closed.
    auto [fence, fence_writer] = silent_fence();
    // Buffer 999 was never lent, so this frame must be dropped and its fence closed without any
    // wait.
    side.send({ToPipewire::Frame{{}, StreamId{1}, {2, 0, 0}, 999, std::move(fence)}});
    side.send({ToPipewire::End{{lifecycle::Ended::Kind::Stopped, {}}, StreamId{1}}});
    // A second End for a cast already ended must report nothing: only Ended(Stopped) is expected.
    side.send({ToPipewire::End{{lifecycle::Ended::Kind::Failed, "late"}, StreamId{1}}});
    // Messages are handled in order: once the next cast is ready, both ends were seen.
    side.cast(StreamId{2}, 32, 32);
    // Three events: Ready for cast 1, its Ended(Stopped), then Ready for cast 2.
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 3; }, 20s)) << ::testing::PrintToString(side.events);
    EXPECT_EQ(side.events[1], "Ended(Stopped)");
    EXPECT_EQ(side.events[2].rfind("Ready { node: ", 0), 0u);
    EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{1}});
    // One connection to PipeWire serves both casts.
    EXPECT_EQ(count(capture, "connected to PipeWire for casting"), 1u);
    EXPECT_TRUE(reader_closed(fence_writer));
    // The dropped frame's fence was closed without the timeout warning, so it was never waited on.
    EXPECT_EQ(count(capture, "a cast frame's GPU fence did not signal in time"), 0u);
}

TEST(CastProducer, ALostDaemonEndsEveryCastWithItsMessage) {
    NEEDS_PIPEWIRE();
    PipewireDaemon daemon;
    log::Capture capture;
    LoopSide side;
    side.cast(StreamId{1}, 32, 32);
    side.cast(StreamId{2}, 32, 32);
    // Both casts must be Ready before the daemon goes away.
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 2; }, 20s));
    daemon.stop();
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 4 && side.ended.size() == 2; }, 20s))
        << ::testing::PrintToString(side.events) << story(capture);
    for (int i : {2, 3}) {
        EXPECT_EQ(side.events[i].rfind("Ended(Failed(", 0), 0u) << side.events[i];
    }
    // One lost connection is logged once, however many casts it ends.
    EXPECT_EQ(count(capture, "PipeWire connection lost; ending every cast"), 1u);
}

// The stand-in GBM reads its knobs from the environment; each case sets its own and takes
// them away again.
class GbmKnob {
public:
    // With a null value nothing is set, but the destructor still unsets the name, so an earlier
    // case's value never carries over.
    GbmKnob(const char* name, const char* value) : name_(name) {
        if (value) ::setenv(name, value, 1);
    }
    GbmKnob(const GbmKnob&) = delete;
    GbmKnob& operator=(const GbmKnob&) = delete;
    ~GbmKnob() { ::unsetenv(name_); }

private:
    // Must outlive the object; the callers pass string literals.
    const char* name_;
};

constexpr std::uint64_t linear = 0, x_tiled = 0x0100000000000001;

// The render node is a file in the test's folder, and BGRx is offered with x_tiled listed ahead of
// linear.
negotiation::Gpu fake_gpu(const TempFolder& folder) {
    return {folder.at("renderD128"), {{negotiation::Pixel::Bgrx, {x_tiled, linear}}}};
}

TEST(CastProducer, AConsumerThatTakesAModifierReadsFramesFromTheProducersOwnDmabufs) {
    NEEDS_PIPEWIRE();
    const struct {
        const char* how;
        std::vector<std::uint64_t> consumer;
        bool listed;          // as a choice
        const char* planes;   // of each buffer the GPU makes; none: one
        std::string settled;  // the first format the producer settles
    } cases[] = {
        {"one fixed modifier is settled by a test buffer", {x_tiled}, false, nullptr, "Dmabuf { pixel: Bgrx"},
        {"of two the producer fixes the first that allocates", {linear, x_tiled}, true, nullptr, "Fixate { pixel: Bgrx"},
        {"a choice of one is fixed too", {x_tiled}, true, nullptr, "Fixate { pixel: Bgrx"},
        {"every plane of a two-plane buffer goes to the consumer", {x_tiled}, false, "2", "Dmabuf { pixel: Bgrx"},
    };
    PipewireDaemon daemon;
    TempFolder folder;
    // An empty file is enough to stand for the render node in these cases.
    testing::put(folder.at("renderD128"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        GbmKnob planes("FAKE_GBM_PLANES", c.planes);
        // PipeWire 0.3 may hand a consumer a producer's buffers before it has heard what they
        // hold: every one then comes without memory. That is the daemon's race, not the cast's;
        // a cast made again is linked with buffers the daemon knows.
        std::optional<log::Capture> capture;
        std::optional<LoopSide> side;
        std::optional<DmabufConsumer> consumer;
        DmabufConsumer::Seen seen;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // The consumer goes before the producer's side, so its stream is destroyed while the
            // node still exists.
            consumer.reset();
            side.reset();
            capture.emplace();
            side.emplace(folder.at("renderD128"), VELMORA_FAKE_GBM);
            side->cast(StreamId{1}, 64, 48, fake_gpu(folder));
            ASSERT_TRUE(side->run_until([&] { return side->node().has_value(); }, 20s)) << story(*capture);
            consumer.emplace(*side->node(), c.consumer, c.listed);
            // Eight wrong buffers are as many as are kept: the frames that follow change nothing.
            side->run_until([&] { return consumer->seen().frames >= 3 || consumer->seen().wrong.size() >= 8; }, 30s);
            seen = consumer->seen();
            // Retries only when no frame arrived and every recorded problem was a buffer without
            // memory; any other outcome is final.
            if (seen.frames > 0 || !came_unfilled(seen)) break;
        }
        ASSERT_GE(seen.frames, 3u) << ::testing::PrintToString(seen.wrong) << story(*capture);
        EXPECT_EQ(seen.wrong, std::vector<std::string>{});
        // The two-plane case must reach the consumer with both planes; otherwise one plane is
        // expected.
        EXPECT_EQ(seen.planes, c.planes ? 2u : 1u);
        // Which of two the daemon lists first is its own affair; both allocate here.
        ASSERT_TRUE(seen.modifier.has_value());
        // Whichever modifier the daemon settled on, it must be one the consumer asked for.
        EXPECT_NE(std::find(c.consumer.begin(), c.consumer.end(), *seen.modifier), c.consumer.end());
        EXPECT_EQ(side->format, (negotiation::Negotiated{negotiation::Negotiated::Dmabuf{*seen.modifier, 64, 48,
                                                                                          negotiation::Pixel::Bgrx}}));
        std::vector<std::string> settled;
        // Collects the settled field of each "cast format" event: the first must match the case's
        // way of settling, and the last must be a dmabuf format.
        for (const auto& event : capture->events())
            if (event.message == "cast format")
                for (const auto& field : event.fields)
                    if (field.name == "settled") settled.push_back(field.value);
        ASSERT_FALSE(settled.empty()) << story(*capture);
        EXPECT_EQ(settled.front().rfind(c.settled, 0), 0u) << settled.front();
        EXPECT_EQ(settled.back().rfind("Dmabuf { pixel: Bgrx", 0), 0u) << settled.back();
        // The cast must never fall back to shared memory in these cases.
        EXPECT_EQ(count(*capture, "casts offer shm only"), 0u);
    }
}

TEST(CastProducer, AGpuThatStopsAllocatingEndsTheDmabufCastWithWhy) {
    NEEDS_PIPEWIRE();
    const struct {
        const char* how;
        const char* allocations;  // that the GPU makes in all
        std::string why;
    } cases[] = {
        {"not even the test buffer", "0", "the consumer's modifier does not allocate"},
        {"the test buffer but no cast buffer", "1", "the GPU would not allocate a cast buffer"},
    };
    PipewireDaemon daemon;
    TempFolder folder;
    testing::put(folder.at("renderD128"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // "0" lets no allocation through, not even the test buffer; "1" allows the test buffer
        // only.
        GbmKnob allocations("FAKE_GBM_ALLOCATIONS", c.allocations);
        log::Capture capture;
        LoopSide side(folder.at("renderD128"), VELMORA_FAKE_GBM);
        side.cast(StreamId{1}, 64, 48, fake_gpu(folder));
        ASSERT_TRUE(side.run_until([&] { return side.node().has_value(); }, 20s)) << story(capture);
        // A consumer fixing x_tiled alone is what makes the producer allocate.
        DmabufConsumer consumer(*side.node(), {x_tiled}, false);
        // The loop hears of the end and the requester of why on channels of their own.
        ASSERT_TRUE(side.run_until([&] { return !side.ended.empty() && side.events.size() >= 2; }, 30s))
            << ::testing::PrintToString(side.events) << story(capture);
        // The loop hears the end exactly once.
        EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{1}});
        ASSERT_EQ(side.events.size(), 2u) << story(capture);
        // The reason appears inside Failed, quoted, as the event's debug form prints it.
        EXPECT_EQ(side.events[1], "Ended(Failed(\"" + c.why + "\"))");
        EXPECT_EQ(consumer.seen().frames, 0u);
    }
}

TEST(CastProducer, ARenderNodeThatDoesNotOpenLeavesCastsOnSharedMemory) {
    RuntimeFolder nowhere;
    log::Capture capture;
    // Runs without the daemon check: the test waits only for the cast to end, whatever the cause,
    // and counts the shm-only notice.
    LoopSide side("/nonexistent/renderD128");
    side.cast(StreamId{1}, 64, 48);
    ASSERT_TRUE(side.run_until([&] { return side.ended.size() == 1; }, 30s));
    EXPECT_EQ(count(capture, "casts offer shm only"), 1u) << story(capture);
}

TEST(CastProducer, WithoutADaemonTheCastFailsOnceAndTheNextOneTriesAgain) {
    RuntimeFolder nowhere;
    log::Capture capture;
    LoopSide side;
    side.cast(StreamId{3}, 64, 48);
    // One requester event and one loop end, both for cast 3.
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 1 && side.ended.size() == 1; }, 30s));
    EXPECT_EQ(side.events[0].rfind("Ended(Failed(\"cannot connect to PipeWire: ", 0), 0u) << side.events[0];
    EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{3}});
    // A second cast after the failure must try to connect again rather than end without trying.
    side.cast(StreamId{4}, 64, 48);
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 2 && side.ended.size() == 2; }, 30s));
    EXPECT_EQ(side.ended[1], StreamId{4});

    std::vector<std::string> ids;
    for (const auto& event : capture.events()) {
        // Each failed start is logged as a warning from the producer, naming the cast's id and why
        // it failed.
        if (event.message != "the cast did not start") continue;
        EXPECT_EQ(event.level, log::Level::Warn);
        EXPECT_EQ(event.target, "velmora_compositor::casting::producer");
        for (const auto& field : event.fields) {
            if (field.name == "id") ids.push_back(field.value);
            if (field.name == "why") {
                EXPECT_EQ(field.value.rfind("cannot connect to PipeWire: ", 0), 0u) << field.value;
            }
        }
    }
    // Ids are recorded in log order, one per failed cast.
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4"}));
}

}  // namespace
}  // namespace velmora::compositor::casting
