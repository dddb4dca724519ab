#pragma once
// Whether something still answers at once while a test works it hard. A fixed wall-clock bound
// that an idle machine meets fails on a loaded one, which slows every probe alike; so the bound
// is many times the same probe taken unloaded in the same run, and never less than a floor
// that still lies well below the hold it guards against.
#include <algorithm>
#include <chrono>

namespace velmora::testing {

// How much slower than unloaded a probe may be while the test works the desktop.
inline constexpr int load_allowance = 20;

// What an answer that comes at once may take where a test has no unloaded probe to compare
// with: far more than a loaded machine or a sanitizer makes of it, and far less than a wait on
// a peer or a file that never comes, which lasts until the test gives up.
inline constexpr std::chrono::seconds at_once{5};

// How long `run` takes.
template <class F>
std::chrono::milliseconds time_of(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class Promptness {
public:
    // The slowest of a few takes of `probe` (a callable returning its own duration), taken now,
    // before the load; one take may land in a quiet moment of a busy machine.
    template <class Probe>
    explicit Promptness(Probe&& probe) {
        for (int take = 0; take < 3; ++take) unloaded_ = std::max(unloaded_, probe());
    }

    std::chrono::milliseconds unloaded() const { return unloaded_; }
    // What the probe may take under load, and never less than `floor`: room for the work the
    // load adds to the probe itself.
    std::chrono::milliseconds bound(std::chrono::milliseconds floor) const {
        return std::max(floor, unloaded_ * load_allowance);
    }

private:
    std::chrono::milliseconds unloaded_{0};
};

}  // namespace velmora::testing
