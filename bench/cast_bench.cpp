// The CPU path of cast frames: a full-HD copy as it is and turned a quarter, beside memcpy.
#include <benchmark/benchmark.h>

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
    std::vector<std::uint8_t> source(frame_bytes, 0x5a), target(frame_bytes);
    const std::int32_t tw = turned ? height : width, th = turned ? width : height;
    for (auto _ : state) {
        const bool copied = shm_copy::copy({source, width * 4, false}, {0, 0, width, height},
                                           {target, std::uint32_t(tw) * 4, true}, {0, 0, tw, th}, transform);
        benchmark::DoNotOptimize(copied);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame_bytes));
}
BENCHMARK(copy_turned)->ArgName("transform")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
