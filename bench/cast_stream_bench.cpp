// Cast streams through a private PipeWire daemon: frames/s reaching pipewiresrc from a 1920x1080
// BGRx cast fed by a loop side, beside videotestsrc ! pipewiresink of that size; how long a
// Frame message takes to be queued on the stream (p50/p99); and how long a client's commit of a
// cast window takes to be queued (p50/p99). Queue times are read from the frames' header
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "casting/pipewire_loop.hpp"
#include "velmora/log.hpp"
#include "velmora/thread.hpp"
#include "velmora_engine_broker_control.hpp"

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

// Starts argv in a process group of its own, output to `log`; with this process's environment
// unless one is given.
pid_t start(std::vector<std::string> argv, const std::string& log, std::vector<std::string> environment = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, bench::pointers(argv).data(),
                                       environment.empty() ? environ : bench::pointers(environment).data());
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
    // The daemons are the group's, not our children: wait until the last of them is gone.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::kill(-pid, 0) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(10ms);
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
        return loop_.run_until(done, limit, [&] {
            if (streaming_ && monotonic_ns() >= next_due_ns_) (void)loop_.send({ToPipewire::NeedBuffer{id_}});
        }, 1ms);
    }

    // Frames asked for at most this often; zero asks on every tick, as fast as buffers come back.
    void pace(std::chrono::nanoseconds interval) {
        pace_ = interval;
        next_due_ns_ = 0;
    }

    std::optional<std::uint32_t> node;
    std::vector<std::int64_t> sent;  // of the current cast, by sequence - 1
    std::vector<std::int64_t> send_ns;  // how long each Frame message's send took the loop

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
        if (pace_.count() > 0) next_due_ns_ = sent.back() + pace_.count();
        (void)loop_.send({ToPipewire::Frame{{{0, 0, std::int32_t(width), std::int32_t(height)}}, message.id,
                                                    {2, 0, 0}, message.buffer, std::nullopt}});
        send_ns.push_back(monotonic_ns() - sent.back());
    }
    void on(ToWayland::Streaming& message) {
        if (message.id == id_) streaming_ = message.on;
    }
    void on(ToWayland::Ended&) {}

    testing::PipewireLoop loop_;
    StreamId id_{0};
    bool streaming_ = false;
    std::chrono::nanoseconds pace_{0};
    std::int64_t next_due_ns_ = 0;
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

// A consumer stream of our own, reading each frame's header (sequence and queue time) and its
// first pixel.
class HeaderReader {
public:
    struct Read {
        std::int64_t queued_ns = 0;
        std::uint32_t first_pixel = 0;  // BGRx bytes read as little-endian
    };

    HeaderReader(std::uint32_t node, std::uint32_t frame_width, std::uint32_t frame_height) {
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
        // Any size, preferring the frames': a window cast starts small until its window shows.
        spa_rectangle size{frame_width, frame_height};
        spa_rectangle least{1, 1};
        spa_rectangle most{8192, 8192};
        spa_fraction rate{0, 1};
        const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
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
    std::map<std::uint64_t, Read> queued() {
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
                Read read{header->pts, 0};
                const spa_data& data = buffer->buffer->datas[0];
                if (data.data != nullptr && data.chunk->size >= 4)
                    std::memcpy(&read.first_pixel, static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, 4);
                std::lock_guard hold(self->lock_);
                self->queued_[header->seq] = read;
            }
            pw_stream_queue_buffer(self->stream_, buffer);
        }
    }

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::mutex lock_;
    std::map<std::uint64_t, Read> queued_;
};

std::string contents_of(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first Wayland socket in `folder`.
std::optional<std::string> wayland_socket(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) return name;
    }
    return std::nullopt;
}

// The colour the drawing client fills its n-th frame with, as BGRx bytes read little-endian.
std::uint32_t drawn_colour(std::uint32_t n) { return (n * 2654435761u) & 0xffffffu; }

// A client's wl_surface.commit of a cast window to the queueing of the frame showing it: the
// compositor on the stand-in engine casts the test client's window, the client stamps each
// commit, and our consumer reads each frame's queue time and which commit its pixels show.
void commit_to_queue(const bench::TempFolder& folder) {
    constexpr std::size_t wanted = 300;
    auto broker = stand_in::EngineBroker::start();
    if (!broker) {
        std::printf("client commit to pw_stream_queue_buffer: skipped, no stand-in broker: %s\n", broker.error().c_str());
        return;
    }
    const std::string runtime = folder.at("compositor-runtime");
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const pid_t compositor =
        start({VELMORA_COMPOSITOR_PROGRAM, "--chrome-socket", folder.at("chrome.sock"), "--session",
               folder.at("session.json"), "--engine-socket", broker->socket().string(), "--software-compositing", "yes"},
              folder.at("compositor.log"),
              {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + folder.path(), "PATH=/usr/bin:/bin",
               "PIPEWIRE_RUNTIME_DIR=" + folder.path(), "VELMORA_CAST_WINDOW=drawing",
               "LD_LIBRARY_PATH=" + stand_in::engine_library_dir(stand_in::EngineLibrary::Full).string()});
    // The session document is published once the display listens.
    for (int tries = 0; tries < 1000 && ::access(folder.at("session.json").c_str(), F_OK) != 0; ++tries)
        std::this_thread::sleep_for(10ms);
    const std::optional<std::string> display = wayland_socket(runtime);
    // Line-buffered, so that the commits it stamped are on file when it is stopped.
    const pid_t client = start({"stdbuf", "-oL", VELMORA_TEST_CLIENT, "draw", "1000000"}, folder.at("client.out"),
                               {"XDG_RUNTIME_DIR=" + runtime, "WAYLAND_DISPLAY=" + display.value_or("wayland-1"),
                                "PATH=/usr/bin:/bin"});
    const std::regex ready(R"(VELMORA_CAST_WINDOW cast.*Ready \{ node: (\d+) \})");
    std::optional<std::uint32_t> node;
    for (int tries = 0; tries < 2000 && !node; ++tries) {
        std::smatch found;
        const std::string log = contents_of(folder.at("compositor.log"));
        if (std::regex_search(log, found, ready)) node = std::uint32_t(std::stoul(found[1].str()));
        else std::this_thread::sleep_for(10ms);
    }
    std::map<std::uint64_t, HeaderReader::Read> frames;
    if (node) {
        // The test client's frames are 256x256.
        HeaderReader reader(*node, 256, 256);
        for (int tries = 0; tries < 3000 && reader.queued().size() < wanted; ++tries) std::this_thread::sleep_for(10ms);
        frames = reader.queued();
    }
    stop_group(client);
    stop_group(compositor);
    if (!node) {
        std::printf("client commit to pw_stream_queue_buffer: skipped, the window cast did not become ready\n");
        return;
    }
    std::map<std::uint32_t, std::int64_t> commits;  // by the colour of the frame committed
    std::istringstream lines(contents_of(folder.at("client.out")));
    std::string word;
    std::uint32_t n = 0;
    std::int64_t at = 0;
    while (lines >> word >> n >> at)
        if (word == "commit") commits[drawn_colour(n)] = at;
    std::vector<std::int64_t> latencies;
    for (const auto& [seq, read] : frames) {
        const auto commit = commits.find(read.first_pixel & 0xffffffu);
        if (commit != commits.end()) latencies.push_back(read.queued_ns - commit->second);
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("client commit to pw_stream_queue_buffer: no frames matched a commit (%zu frames, %zu commits)\n",
                    frames.size(), commits.size());
        std::istringstream log(contents_of(folder.at("compositor.log")));
        for (std::string line; std::getline(log, line);)
            if (line.find("casting::producer") != std::string::npos) std::printf("  %s\n", line.c_str());
        return;
    }
    std::printf("client commit to pw_stream_queue_buffer over %zu frames (paced to 60/s): p50 %.1f us, p99 %.1f us\n",
                latencies.size(), double(bench::percentile(latencies, 0.50)) / 1000.0,
                double(bench::percentile(latencies, 0.99)) / 1000.0);
}

// PipeWire 0.3.65 hands producer-allocated shared memory to consumers before the daemon knows
// it, so a cast's shared-memory frames are copied into the daemon's buffers on the PipeWire
// thread: that copy (one shared mapping into another) beside a plain memcpy of heap memory.
void copy_cost() {
    const std::size_t bytes = std::size_t(width) * 4 * height;
    auto from = memory::Mapping::create("bench-loop-frame", bytes);
    auto into = memory::Mapping::create("bench-daemon-buffer", bytes);
    if (!from || !into) {
        std::printf("frame copy: no shared memory\n");
        return;
    }
    std::memset(from->bytes().data(), 0x80, bytes);
    std::memset(into->bytes().data(), 0, bytes);
    std::vector<std::uint8_t> heap_from(bytes, 0x80), heap_into(bytes, 0);
    auto time = [](auto&& copy) {
        std::vector<std::int64_t> took;
        for (int i = 0; i < 200; ++i) {
            const std::int64_t begun = monotonic_ns();
            copy();
            took.push_back(monotonic_ns() - begun);
        }
        std::sort(took.begin(), took.end());
        return took;
    };
    const auto shared = time([&] { std::memcpy(into->bytes().data(), from->bytes().data(), bytes); });
    const auto heap = time([&] {
        std::memcpy(heap_into.data(), heap_from.data(), bytes);
        // Nothing reads the copy: without this the compiler drops it.
        asm volatile("" : : "r"(heap_into.data()) : "memory");
    });
    std::printf("a 1920x1080 BGRx frame copied on the PipeWire thread (shared mapping into the daemon's): p50 %.1f us, "
                "p99 %.1f us\n",
                double(bench::percentile(shared, 0.50)) / 1000.0, double(bench::percentile(shared, 0.99)) / 1000.0);
    std::printf("  memcpy of the same bytes, heap to heap:                                           p50 %.1f us, "
                "p99 %.1f us\n",
                double(bench::percentile(heap, 0.50)) / 1000.0, double(bench::percentile(heap, 0.99)) / 1000.0);
}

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
                std::vector<std::int64_t> latencies, paced;
                {
                    // A fresh cast counts its frames from 1, so sequence n is the n-th Frame sent.
                    HeaderReader reader(*side.node, width, height);
                    side.run_until([&] { return side.sent.size() >= 300; }, 20s);
                    // Then at a screen's pace, as a compositor sends them.
                    const std::size_t unpaced = side.sent.size();
                    side.pace(std::chrono::nanoseconds(1'000'000'000 / 60));
                    side.run_until([&] { return side.sent.size() >= unpaced + 300; }, 20s);
                    side.pace(0ns);
                    // The last frames sent may still be on their way to the reader.
                    const std::size_t last = side.sent.size();
                    for (int tries = 0; tries < 100 && reader.queued().size() < last; ++tries) std::this_thread::sleep_for(10ms);
                    const auto sent = side.sent;
                    for (const auto& [seq, read] : reader.queued()) {
                        if (seq >= 1 && seq <= unpaced) latencies.push_back(read.queued_ns - sent[seq - 1]);
                        else if (seq > unpaced && seq <= last) paced.push_back(read.queued_ns - sent[seq - 1]);
                    }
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
                // pipewiresink syncs to the clock, so videotestsrc's default 30/1 caps this row.
                if (theirs_node) std::printf("  videotestsrc ! pipewiresink         %8.1f  (clock-bound: its 30/1 rate)\n", theirs);
                else std::printf("  videotestsrc ! pipewiresink         did not appear\n");
                std::sort(latencies.begin(), latencies.end());
                if (latencies.empty()) {
                    std::printf("Frame message to pw_stream_queue_buffer: no frames read\n");
                } else {
                    std::printf("Frame message to pw_stream_queue_buffer over %zu frames: p50 %.1f us, p99 %.1f us\n",
                                latencies.size(), double(bench::percentile(latencies, 0.50)) / 1000.0,
                                double(bench::percentile(latencies, 0.99)) / 1000.0);
                }
                std::sort(paced.begin(), paced.end());
                if (!paced.empty()) {
                    std::printf("  the same at 60 frames/s over %zu frames: p50 %.1f us, p99 %.1f us (goal: p99 under "
                                "5000 us)\n",
                                paced.size(), double(bench::percentile(paced, 0.50)) / 1000.0,
                                double(bench::percentile(paced, 0.99)) / 1000.0);
                }
                std::vector<std::int64_t> sends = side.send_ns;
                std::sort(sends.begin(), sends.end());
                if (!sends.empty())
                    std::printf("the loop's send of a Frame message over %zu sends: p50 %.1f us, p99 %.1f us (never "
                                "waits for a copy)\n",
                                sends.size(), double(bench::percentile(sends, 0.50)) / 1000.0,
                                double(bench::percentile(sends, 0.99)) / 1000.0);
                copy_cost();
                commit_to_queue(folder);
            }
        }
        stop_group(daemons);
        return result;
    });
}
