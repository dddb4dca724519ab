// The frame side's hot paths: a 1920×1080 memory frame copied out of a client's pool, beside
// a memcpy of the same bytes between the same buffers, and one pump of the engine that drains
// K queued events.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "velmora/compositor/engine/engine_pump.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/engine/memory_frames.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::compositor {
namespace {

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;
// Four bytes a pixel and rows with no padding: 1920 × 4 × 1080 = 8,294,400 bytes, the size of both
// the pool and the window mapping.
constexpr std::size_t frame_bytes = std::size_t(width) * 4 * height;

// A client's shm buffer: one pool in a memfd, rows back to back.
class Pool : public ClientBuffer {
public:
    // A failure to make, size or map the memfd aborts. Every byte is then written with the low
    // eight bits of i × 31 (0, 31, 62, …), so all pages are resident and non-zero before the timed
    // loops read them.
    Pool() {
        fd_ = ::memfd_create("bench-pool", MFD_CLOEXEC);
        if (fd_ < 0 || ::ftruncate(fd_, frame_bytes) != 0) std::abort();
        bytes_ = static_cast<std::uint8_t*>(::mmap(nullptr, frame_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
        for (std::size_t i = 0; i < frame_bytes; ++i) bytes_[i] = static_cast<std::uint8_t>(i * 31);
    }
    ~Pool() override {
        ::munmap(bytes_, frame_bytes);
        ::close(fd_);
    }
    // There is nothing to hand back: the memfd and its mapping belong to this object and go in the
    // destructor.
    void release() override {}
    // width × 4 = 7680 here matches the unpadded rows written in the constructor.
    std::optional<ShmLayout> shm() const override { return ShmLayout{width, height, width * 4, 0, 1}; }
    // The whole pool goes to the reader in one span and the read always succeeds, so the copy
    // reads straight from the memfd mapping.
    bool read_pool(const std::function<void(std::span<const std::uint8_t>)>& read) override {
        read(std::span<const std::uint8_t>(bytes_, frame_bytes));
        return true;
    }
    const std::uint8_t* bytes() const { return bytes_; }

private:
    int fd_ = -1;
    std::uint8_t* bytes_ = nullptr;
};

// The destination both copy benches write to, described as 1920 × 1080 XRGB8888 to match the pool;
// a failed create aborts.
std::unique_ptr<Mapping> window_mapping() {
    auto mapping = Mapping::create("velmora-window", frame_bytes);
    if (!mapping) std::abort();
    (*mapping)->width = width;
    (*mapping)->height = height;
    (*mapping)->fourcc = fourcc::xrgb8888;
    return std::move(mapping).value();
}

// DoNotOptimize keeps the copy's result alive and ClobberMemory makes its writes count, so no
// iteration is optimised away; each iteration counts the full 8,294,400 bytes, giving a rate
// comparable with the memcpy bench.
void BM_MemoryFrameCopy(benchmark::State& state) {
    Pool pool;
    auto mapping = window_mapping();
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy_to_memory(pool, *mapping));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}
BENCHMARK(BM_MemoryFrameCopy)->Unit(benchmark::kMicrosecond);

// The same bytes move between the same two buffers with a plain memcpy, so the gap to the copy
// bench is what copy_to_memory adds beyond moving bytes.
void BM_MemcpySameBuffers(benchmark::State& state) {
    Pool pool;
    auto mapping = window_mapping();
    for (auto _ : state) {
        std::memcpy(mapping->address(), pool.bytes(), frame_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}
BENCHMARK(BM_MemcpySameBuffers)->Unit(benchmark::kMicrosecond);

// The desk a pump reports to, doing nothing.
class QuietDesk : public Desk {
public:
    // Every report is dropped and every query answers empty or 1.0, so a pump's time holds none of
    // the desk's work.
    void tell(protocol::HostMessage) override {}
    void configured(const std::string&, std::uint32_t, std::uint32_t, const event::Configure&) override {}
    double output_scale() const override { return 1.0; }
    void copied(event::Copied) override {}
    std::vector<PointerBinding> pointer_bindings(const std::vector<Display>&) override { return {}; }
    void displays_changed() override {}
    void captured(event::Captured) override {}
    void capture_ended(std::uint32_t) override {}
    void presented(const std::string&, std::uint64_t, const std::optional<event::Shown>&,
                   std::optional<PresentedFeedbacks>) override {}
    void suspend_toplevel(const std::string&, bool) override {}
    void lose_the_engine() override {}
    void restate_to_the_engine() override {}
    void window_forgotten(const std::string&) override {}
    std::vector<protocol::HostMessage> closed(const std::string&) override { return {}; }
};

// One pump that drains K events: frame reports and releases of a known window, as the
// callbacks queue them during a dispatch.
void BM_PumpOfKEvents(benchmark::State& state) {
    auto broker = stand_in::EngineBroker::start();
    // SkipWithError returns void, so each failed set-up step reports and leaves before any
    // iteration.
    if (!broker) return state.SkipWithError(broker.error().c_str());
    auto loop = EventLoop::create();
    if (!loop) return state.SkipWithError("no event loop");
    Frames frames(loop.value(), std::make_unique<QuietDesk>());
    auto session = EngineSession::load_library(stand_in::engine_library(stand_in::EngineLibrary::Full).string(),
                                               broker->socket().string());
    if (!session) return state.SkipWithError(session.error().message().c_str());
    frames.engine.emplace(std::move(session).value());
    // App id app-1 is known as window 1, the id that every queued event below names.
    frames.engine->surfaces.by_app.emplace("app-1", 1);
    const c_abi::Callbacks callbacks = callbacks_for(&frames.engine->engine.queue());
    const auto k = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        // Queuing is kept out of the timing, and only the pump that drains it is measured. Even i
        // queue a frame report and odd i a release, so K = 16 gives eight of each and K = 1 gives
        // a single frame report.
        state.PauseTiming();
        for (std::uint64_t i = 0; i < k; ++i) {
            if (i % 2 == 0) {
                callbacks.on_frame_done(callbacks.user_data, 1, i);
            } else {
                callbacks.on_released(callbacks.user_data, 1, i);
            }
        }
        state.ResumeTiming();
        pump_the_engine(frames);
    }
    // Items are the K events of each pump, so the rate is events drained per second.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(k));
}
BENCHMARK(BM_PumpOfKEvents)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora::compositor
