#pragma once
// The frame figures of bench_compositor (frames_bench.cpp).
namespace velmora::bench {

void frames_table();

}  // namespace velmora::bench
