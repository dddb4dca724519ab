#include "velmora/compositor/casting/producer.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "casting/pipewire_daemon.hpp"
#include "casting/pipewire_loop.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor::casting {
namespace {

using namespace std::chrono_literals;
using testing::PipewireDaemon;
using testing::RuntimeFolder;
using testing::TempFolder;

constexpr std::uint8_t colour[4] = {0x20, 0x40, 0x60, 0xff};  // B, G, R, x

// The loop's end, as small as a test needs: it fills every lent shared-memory buffer with one
// colour and hands it back, and asks for buffers while the stream runs.
class LoopSide {
public:
    explicit LoopSide(std::optional<std::string> render_node = std::nullopt)
        : loop_([this](ToWayland& message) { std::visit([&](auto& what) { on(what); }, message.what); },
                [this](Event& event) { events.push_back(event.debug()); }, std::move(render_node)) {}

    void cast(StreamId id, std::uint32_t width, std::uint32_t height) {
        send({ToPipewire::Cast{negotiation::offer(std::nullopt), loop_.listener(), id, width, height, 0}});
    }
    void send(ToPipewire message) { ASSERT_TRUE(loop_.send(std::move(message))); }

    // Runs the loop until `done` holds; false when `limit` passed first. Buffers the consumer
    // gave back are lent only when asked for, so it asks while the stream runs.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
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
    void on(ToWayland::Format& message) {
        format = message.negotiated;
        buffers_.clear();
    }
    void on(ToWayland::Added& message) {
        if (auto* mapping = std::get_if<std::shared_ptr<memory::Mapping>>(&message.target))
            buffers_[message.buffer] = *mapping;
    }
    void on(ToWayland::Removed& message) { buffers_.erase(message.buffer); }
    void on(ToWayland::Lent& message) {
        auto found = buffers_.find(message.buffer);
        if (found == buffers_.end() || !format) return;
        const auto& shm = std::get<negotiation::Negotiated::Shm>(format->what);
        auto bytes = found->second->bytes();
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) std::copy(colour, colour + 4, bytes.data() + i);
        ++frames;
        std::optional<OwnedFd> fence = std::exchange(first_fence, std::nullopt);
        send({ToPipewire::Frame{{{0, 0, std::int32_t(shm.width), std::int32_t(shm.height)}},
                                message.id, {2, 0, 0}, message.buffer, std::move(fence)}});
    }
    void on(ToWayland::Streaming& message) { streaming = message.on; }
    void on(ToWayland::Ended& message) { ended.push_back(message.id); }

    testing::PipewireLoop loop_;
    std::map<BufferId, std::shared_ptr<memory::Mapping>> buffers_;
};

// The PipeWire thread's story, for a failure's message.
std::string story(const log::Capture& capture) {
    std::string out;
    for (const auto& event : capture.events()) {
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
    check(::pipe2(ends, O_CLOEXEC) == 0, "a test can make a pipe");
    return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

// Whether the reading end of the pipe is closed: a write finds no reader.
bool reader_closed(const OwnedFd& writer) {
    ::signal(SIGPIPE, SIG_IGN);
    return ::write(writer.get(), "x", 1) < 0 && errno == EPIPE;
}

std::size_t count(const log::Capture& capture, std::string_view message) {
    std::size_t n = 0;
    for (const auto& event : capture.events()) n += event.message == message;
    return n;
}

bool exited(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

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
    side.first_fence = std::move(fence);

    const auto dump = dbus::testing::run_program({"pw-dump"});
    EXPECT_NE(dump.out.find("\"node.name\": \"velmora-cast\""), std::string::npos);
    EXPECT_NE(dump.out.find("\"media.class\": \"Video/Source\""), std::string::npos);

    TempFolder folder;
    auto environment = daemon.environment();
    const pid_t consumer = testing::spawn_client(
        {"gst-launch-1.0", "pipewiresrc", "path=" + std::to_string(node), "num-buffers=5", "!",
         "video/x-raw,format=BGRx", "!", "filesink", "location=" + folder.at("frames")},
        environment, folder.at("gst.log"));
    ASSERT_GT(consumer, 0);
    int status = -1;
    bool gone = false;
    const bool over = side.run_until(
        [&] {
            gone = gone || exited(consumer, status);
            return gone && !side.ended.empty() && side.events.size() == 2;
        },
        60s);
    if (!gone) ::kill(consumer, SIGKILL), ::waitpid(consumer, &status, 0);
    ASSERT_TRUE(over) << testing::contents(folder.at("gst.log")) << story(capture);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::contents(folder.at("gst.log"));

    EXPECT_EQ(side.format, (negotiation::Negotiated{negotiation::Negotiated::Shm{64, 48, negotiation::Pixel::Bgrx}}));
    const std::string frames = testing::contents(folder.at("frames"));
    ASSERT_EQ(frames.size(), 5u * 64 * 48 * 4) << side.frames << " frames sent\n"
                                                << testing::contents(folder.at("gst.log")) << story(capture);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < frames.size(); i += 4)
        wrong += std::memcmp(frames.data() + i, colour, 4) != 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(side.events, (std::vector<std::string>{"Ready { node: " + std::to_string(node) + " }", "Ended(ConsumerLeft)"}));
    EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{1}});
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
    const pid_t brief = consumer(5, "brief.log");
    int status = -1;
    bool brief_gone = false;
    (void)side.run_until([&] { return brief_gone = brief_gone || exited(brief, status); }, 60s);
    if (!brief_gone) ::kill(brief, SIGKILL), ::waitpid(brief, &status, 0);
    ::kill(lasting, SIGKILL);
    ::waitpid(lasting, &status, 0);
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 2; }, 20s)) << story(capture);
    EXPECT_EQ(side.events[1], "Ended(ConsumerLeft)");
    // Consumers may link and unlink more than once while they negotiate; what holds is that
    // the cast ends once, when the links it counts come to none, and not before.
    int linked = 0, most = 0, ends = 0;
    bool early = false;
    for (const auto& event : capture.events()) {
        if (event.message == "a consumer linked to a cast") most = std::max(most, ++linked);
        if (event.message == "a consumer unlinked from a cast") --linked;
        if (event.message == "cast ended") {
            ++ends;
            early = early || linked != 0;
        }
    }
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
    side.send({ToPipewire::Frame{{}, StreamId{1}, {2, 0, 0}, 999, std::move(fence)}});
    side.send({ToPipewire::End{{lifecycle::Ended::Kind::Stopped, {}}, StreamId{1}}});
    side.send({ToPipewire::End{{lifecycle::Ended::Kind::Failed, "late"}, StreamId{1}}});
    // Messages are handled in order: once the next cast is ready, both ends were seen.
    side.cast(StreamId{2}, 32, 32);
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 3; }, 20s)) << ::testing::PrintToString(side.events);
    EXPECT_EQ(side.events[1], "Ended(Stopped)");
    EXPECT_EQ(side.events[2].rfind("Ready { node: ", 0), 0u);
    EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{1}});
    EXPECT_EQ(count(capture, "connected to PipeWire for casting"), 1u);
    EXPECT_TRUE(reader_closed(fence_writer));
    EXPECT_EQ(count(capture, "a cast frame's GPU fence did not signal in time"), 0u);
}

TEST(CastProducer, ALostDaemonEndsEveryCastWithItsMessage) {
    NEEDS_PIPEWIRE();
    PipewireDaemon daemon;
    log::Capture capture;
    LoopSide side;
    side.cast(StreamId{1}, 32, 32);
    side.cast(StreamId{2}, 32, 32);
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 2; }, 20s));
    daemon.stop();
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 4 && side.ended.size() == 2; }, 20s))
        << ::testing::PrintToString(side.events) << story(capture);
    for (int i : {2, 3}) {
        EXPECT_EQ(side.events[i].rfind("Ended(Failed(", 0), 0u) << side.events[i];
    }
    EXPECT_EQ(count(capture, "PipeWire connection lost; ending every cast"), 1u);
}

TEST(CastProducer, ARenderNodeThatDoesNotOpenLeavesCastsOnSharedMemory) {
    RuntimeFolder nowhere;
    log::Capture capture;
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
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 1 && side.ended.size() == 1; }, 30s));
    EXPECT_EQ(side.events[0].rfind("Ended(Failed(\"cannot connect to PipeWire: ", 0), 0u) << side.events[0];
    EXPECT_EQ(side.ended, std::vector<StreamId>{StreamId{3}});
    side.cast(StreamId{4}, 64, 48);
    ASSERT_TRUE(side.run_until([&] { return side.events.size() == 2 && side.ended.size() == 2; }, 30s));
    EXPECT_EQ(side.ended[1], StreamId{4});

    std::vector<std::string> ids;
    for (const auto& event : capture.events()) {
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
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4"}));
}

}  // namespace
}  // namespace velmora::compositor::casting
