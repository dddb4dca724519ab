// The CPU path of cast frames: a full-HD copy as it is and turned a quarter, beside memcpy.
// Each copy is timed beside a memcpy of the same frame in the same iteration, so a loaded
// machine slows both alike: `memcpy_ms` is the peer's figure and `of_memcpy` its speed share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "velmora/compositor/casting/shm_copy.hpp"

namespace {

using velmora::compositor::BufferRect;
namespace shm_copy = velmora::compositor::casting::shm_copy;

constexpr std::int32_t width = 1920, height = 1080;
constexpr std::size_t frame_bytes = std::size_t(width) * height * 4;

void copy_turned(benchmark::State& state) {
    const auto transform = std::uint8_t(state.range(0));
    const bool turned = transform % 2 == 1;
    std::vector<std::uint8_t> source(frame_bytes, 0x5a), target(frame_bytes), plain(frame_bytes);
    const std::int32_t tw = turned ? height : width, th = turned ? width : height;
    using Clock = std::chrono::steady_clock;
    std::vector<double> copies, memcpys;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool copied = shm_copy::copy({source, width * 4, false}, {0, 0, width, height},
                                           {target, std::uint32_t(tw) * 4, true}, {0, 0, tw, th}, transform);
        benchmark::DoNotOptimize(copied);
        benchmark::ClobberMemory();
        const auto copy_end = Clock::now();
        std::uint8_t* into = plain.data();
        benchmark::DoNotOptimize(into);
        std::memcpy(into, source.data(), frame_bytes);
        benchmark::ClobberMemory();
        const auto memcpy_end = Clock::now();
        copies.push_back(std::chrono::duration<double>(copy_end - start).count());
        memcpys.push_back(std::chrono::duration<double>(memcpy_end - copy_end).count());
        state.SetIterationTime(copies.back());
    }
    // Medians: a preempted iteration on a busy machine moves neither figure.
    const auto median = [](std::vector<double>& times) {
        std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
        return times[times.size() / 2];
    };
    const double copy_s = median(copies), memcpy_s = median(memcpys);
    state.counters["copy_ms"] = copy_s * 1e3;
    state.counters["memcpy_ms"] = memcpy_s * 1e3;
    state.counters["of_memcpy"] = memcpy_s / copy_s;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}
// 1 and 3 read their source columns in opposite directions.
BENCHMARK(copy_turned)->ArgName("transform")->Arg(0)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void plain_memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> source(frame_bytes, 0x5a), target(frame_bytes);
    for (auto _ : state) {
        std::uint8_t* into = target.data();
        benchmark::DoNotOptimize(into);
        std::memcpy(into, source.data(), frame_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}
BENCHMARK(plain_memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
