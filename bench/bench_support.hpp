#pragma once
// What the benchmarks that run programs share: a scratch folder, argument vectors for
// posix_spawn and nearest-rank percentiles.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "velmora/invariant.hpp"

namespace velmora::bench {

// A fresh mode-0700 folder, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        velmora::check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string at(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The null-terminated pointers posix_spawn wants, into `texts`.
inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The sample at fraction `p` of the sorted samples (nearest rank).
inline std::int64_t percentile(const std::vector<std::int64_t>& sorted, double p) {
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

inline std::int64_t nanos_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// One line: what was timed, how often, and the median and 99th percentile in microseconds.
inline void print_percentiles(const char* what, std::vector<std::int64_t> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-58s n=%-6zu p50=%9.1f us  p99=%9.1f us\n", what, samples.size(),
                static_cast<double>(percentile(samples, 0.50)) / 1000.0,
                static_cast<double>(percentile(samples, 0.99)) / 1000.0);
}

}  // namespace velmora::bench
