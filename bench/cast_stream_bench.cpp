// Cast streams through a private PipeWire daemon: frames/s reaching pipewiresrc from a 1920x1080
// BGRx cast fed by a loop side, beside videotestsrc ! pipewiresink of that size; and how long a
// Frame message takes to be queued on the stream (p50/p99), read from the frames' header
// metadata by a consumer stream of our own.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "casting/pipewire_loop.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"

extern char** environ;

namespace {

using namespace velmora;
using namespace velmora::compositor;
using namespace velmora::compositor::casting;
using namespace std::chrono_literals;

constexpr std::uint32_t width = 1920, height = 1080;

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Starts argv in a process group of its own, output to `log`.
pid_t start(std::vector<std::string> argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, bench::pointers(argv).data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

void stop_group(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// The id pw-dump gives the node of that name.
std::optional<std::uint32_t> node_named(const std::string& name) {
    const std::string dump = output_of("pw-dump 2>/dev/null");
    const auto at = dump.find("\"node.name\": \"" + name + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto id = dump.rfind("\"id\": ", at);
    if (id == std::string::npos) return std::nullopt;
    return std::uint32_t(std::stoul(dump.substr(id + 6)));
}

// The loop's end: every lent buffer goes back at once as a frame; send times by sequence.
class LoopSide {
public:
    LoopSide()
        : loop_([this](ToWayland& message) { std::visit([&](auto& what) { on(what); }, message.what); },
                [this](Event& event) {
                    if (auto* ready = std::get_if<Event::Ready>(&event.what)) node = ready->node;
                }) {}

    // A cast of its own for each consumer: the last consumer's leaving ends a cast.
    void cast() {
        id_ = StreamId{id_.value + 1};
        node.reset();
        sent.clear();
        streaming_ = false;
        (void)loop_.send({ToPipewire::Cast{negotiation::offer(std::nullopt), loop_.listener(), id_, width, height, 0}});
    }

    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        return loop_.run_until(done, limit, [&] { if (streaming_) (void)loop_.send({ToPipewire::NeedBuffer{id_}}); }, 1ms);
    }

    std::optional<std::uint32_t> node;
    std::vector<std::int64_t> sent;  // of the current cast, by sequence - 1

private:    void on(ToWayland::Format&) {}
    void on(ToWayland::Added& message) {
        // Painted once: the composition is not what is measured here.
        if (auto* mapping = std::get_if<std::shared_ptr<memory::Mapping>>(&message.target))
            std::memset((*mapping)->bytes().data(), 0x80, (*mapping)->bytes().size());
    }
    void on(ToWayland::Removed&) {}
    void on(ToWayland::Lent& message) {
        if (message.id != id_) return;
        sent.push_back(monotonic_ns());
        (void)loop_.send({ToPipewire::Frame{{{0, 0, std::int32_t(width), std::int32_t(height)}}, message.id,
                                                    {2, 0, 0}, message.buffer, std::nullopt}});
    }
    void on(ToWayland::Streaming& message) {
        if (message.id == id_) streaming_ = message.on;
    }
    void on(ToWayland::Ended&) {}

    testing::PipewireLoop loop_;
    StreamId id_{0};
    bool streaming_ = false;
};

// Seconds pipewiresrc takes for `frames` frames of node `node`, start-up included.
double consume(std::uint32_t node, int frames, LoopSide* side, const std::string& log) {
    if (side) {
        side->cast();
        if (!side->run_until([&] { return side->node.has_value(); }, 30s)) return 0.0;
        node = *side->node;
    }
    const auto begun = std::chrono::steady_clock::now();
    const pid_t consumer = start({"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(node),
                                  "num-buffers=" + std::to_string(frames), "!", "video/x-raw,format=BGRx", "!",
                                  "fakesink", "sync=false"},
                                 log);
    int status = 0;
    bool gone = false;
    auto exited = [&] { return gone = gone || ::waitpid(consumer, &status, WNOHANG) == consumer; };
    if (side) {
        side->run_until(exited, 120s);
    } else {
        const auto deadline = begun + 120s;
        while (!exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    if (!gone) stop_group(consumer);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

// Frames per second over the difference of a short and a long run, so that start-up cancels;
// the long run must outlast the start-up's own jitter.
double rate(std::uint32_t node, LoopSide* side, const std::string& log, int extra) {
    const double few = consume(node, 60, side, log);
    const double many = consume(node, 60 + extra, side, log);
    std::printf("  (60 frames in %.2f s, %d frames in %.2f s)\n", few, 60 + extra, many);
    return many > few ? extra / (many - few) : 0.0;
}

// A consumer stream of our own, reading each frame's header: sequence and queue time.
class HeaderReader {
public:
    explicit HeaderReader(std::uint32_t node) {
        loop_ = pw_thread_loop_new("bench-reader", nullptr);
        pw_thread_loop_lock(loop_);
        pw_thread_loop_start(loop_);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = &HeaderReader::param_changed;
            e.process = &HeaderReader::process;
            return e;
        }();
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "velmora-bench-reader",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                         PW_KEY_MEDIA_ROLE, "Screen", nullptr),
                                       &events, this);
        std::uint8_t bytes[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        spa_rectangle size{width, height};
        spa_fraction rate{0, 1};
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRx;
        info.size = size;
        info.framerate = rate;
        const spa_pod* format = spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info);
        pw_stream_connect(stream_, SPA_DIRECTION_INPUT, node,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
        pw_thread_loop_unlock(loop_);
    }
    ~HeaderReader() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    std::map<std::uint64_t, std::int64_t> queued() {
        std::lock_guard hold(lock_);
        return queued_;
    }

private:
    static void param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        if (id != SPA_PARAM_Format || !param) return;
        auto* self = static_cast<HeaderReader*>(data);
        std::uint8_t bytes[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        const spa_pod* meta = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream_, &meta, 1);
    }
    static void process(void* data) {
        auto* self = static_cast<HeaderReader*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
            if (header) {
                std::lock_guard hold(self->lock_);
                self->queued_[header->seq] = header->pts;
            }
            pw_stream_queue_buffer(self->stream_, buffer);
        }
    }

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::mutex lock_;
    std::map<std::uint64_t, std::int64_t> queued_;
};

}  // namespace

int main() {
    return main_guarded("bench_cast_stream", [] {
        log::install();
        for (const char* program : {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/gst-launch-1.0"}) {
            if (::access(program, X_OK) != 0) {
                std::printf("%s is not installed; nothing measured\n", program);
                return 0;
            }
        }
        bench::TempFolder folder;
        ::chmod(folder.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", folder.at("state").c_str(), 1);
        const pid_t daemons =
            start({"dbus-run-session", "--", "sh", "-c",
                   "pipewire & while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.01; done; wireplumber & wait"},
                  folder.at("daemons.log"));
        for (int tries = 0; tries < 1000 && ::access(folder.at("pipewire-0").c_str(), F_OK) != 0; ++tries)
            std::this_thread::sleep_for(10ms);
        // GStreamer builds its plugin registry on its first run in this home: not ours to measure.
        (void)output_of("gst-inspect-1.0 pipewiresrc > /dev/null 2>&1");
        pw_init(nullptr, nullptr);
        int result = 0;
        {
            LoopSide side;
            side.cast();
            if (!side.run_until([&] { return side.node.has_value(); }, 30s)) {
                std::ifstream log(folder.at("daemons.log"));
                std::stringstream text;
                text << log.rdbuf();
                std::printf("the cast did not become ready; the daemons said:\n%s\n", text.str().c_str());
                result = 1;
            } else {
                std::vector<std::int64_t> latencies;
                {
                    // A fresh cast counts its frames from 1, so sequence n is the n-th Frame sent.
                    HeaderReader reader(*side.node);
                    side.run_until([&] { return side.sent.size() >= 300; }, 20s);
                    const auto sent = side.sent;
                    for (const auto& [seq, pts] : reader.queued())
                        if (seq >= 1 && seq <= sent.size()) latencies.push_back(pts - sent[seq - 1]);
                }
                const double ours = rate(0, &side, folder.at("consumer.log"), 600);

                const pid_t testsrc = start({"gst-launch-1.0", "-q", "videotestsrc", "!",
                                             "video/x-raw,format=BGRx,width=1920,height=1080", "!", "pipewiresink",
                                             "mode=provide", "stream-properties=p,node.name=velmora-bench-testsrc,media.class=Video/Source"},
                                            folder.at("testsrc.log"));
                std::optional<std::uint32_t> theirs_node;
                for (int tries = 0; tries < 300 && !theirs_node; ++tries) {
                    theirs_node = node_named("velmora-bench-testsrc");
                    if (!theirs_node) std::this_thread::sleep_for(20ms);
                }
                const double theirs = theirs_node ? rate(*theirs_node, nullptr, folder.at("consumer2.log"), 600) : 0.0;
                stop_group(testsrc);

                std::printf("frames/s reaching pipewiresrc, 1920x1080 BGRx (fakesink sync=false):\n");
                std::printf("  velmora cast fed by the loop side   %8.1f\n", ours);
                if (theirs_node) std::printf("  videotestsrc ! pipewiresink         %8.1f\n", theirs);
                else std::printf("  videotestsrc ! pipewiresink         did not appear\n");
                std::sort(latencies.begin(), latencies.end());
                if (latencies.empty()) {
                    std::printf("Frame message to pw_stream_queue_buffer: no frames read\n");
                } else {
                    std::printf("Frame message to pw_stream_queue_buffer over %zu frames: p50 %.1f us, p99 %.1f us\n",
                                latencies.size(), double(bench::percentile(latencies, 0.50)) / 1000.0,
                                double(bench::percentile(latencies, 0.99)) / 1000.0);
                }
            }
        }
        stop_group(daemons);
        return result;
    });
}
