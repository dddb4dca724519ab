#pragma once
// The diagnostic values read from the environment once (the latency run's probe point and
// budget, the probe points, the colours to find, the centre probe), and the latency run's
// record: its phases, samples and counters.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/event_loop.hpp"

namespace velmora::compositor {

// Where the latency run samples: the centre of the engine's window, or a point.
struct LatencyCenter {
    bool operator==(const LatencyCenter&) const = default;
};
using LatencyPoint = std::variant<LatencyCenter, std::pair<std::int32_t, std::int32_t>>;

struct Budget {
    std::uint64_t rounds = 60;
    std::uint64_t floor_samples = 60;
    std::uint64_t max_floor_asks = 400;
    std::uint64_t max_refusals_running = 8;
    std::uint32_t max_polls = 200;

    // "rounds,floor,polls"; none for anything else or a budget that measures nothing.
    static std::optional<Budget> parse(std::string_view text);
    // "Budget { rounds: 60, floor_samples: 60, ... }"
    std::string debug() const;
    bool operator==(const Budget&) const = default;
};

// "x,y" as two signed 32-bit numbers.
std::optional<std::pair<std::int32_t, std::int32_t>> parse_point(std::string_view text);

// Each read from its variable at first use and kept; `environment` stands in for getenv.
struct SpikeSettings {
    std::optional<LatencyPoint> latency_point;
    std::optional<Budget> latency_budget;
    std::vector<std::pair<std::int32_t, std::int32_t>> probe_points;
    std::vector<std::uint32_t> find_colors;
    bool center_probe = false;

    static SpikeSettings read(const std::function<std::optional<std::string>(const char*)>& environment);
};
const SpikeSettings& spike_settings();

enum class LatencyOutcome { Completed, NeverStill, Unanswered };
enum class LatencyPhase { Starting, Settling, Pressing, AwaitingCommit, Polling, Done };

using Samples = std::vector<std::chrono::nanoseconds>;

struct Spread {
    std::size_t count = 0;
    std::chrono::nanoseconds min{};
    std::chrono::nanoseconds median{};
    std::chrono::nanoseconds max{};

    static std::optional<Spread> of(const Samples& samples);
    // The report line for the list of that name.
    static std::string line(const std::optional<Spread>& spread, std::string_view name, std::chrono::nanoseconds frame);
};

struct Latency {
    explicit Latency(Budget budget);

    Samples floor;
    Samples key_to_commit;
    Samples commit_to_pixel;
    Samples key_to_pixel;
    std::optional<std::uint32_t> last_pixel;
    LatencyPhase phase = LatencyPhase::Starting;
    LatencyOutcome outcome = LatencyOutcome::Completed;  // in Done
    // The floor.
    std::uint32_t reference = 0;
    std::uint64_t equal = 0;
    std::uint64_t asked = 0;
    std::uint64_t refused_running = 0;
    // The round.
    Instant key_at{};
    std::uint32_t before_key = 0;
    Instant commit_at{};
    std::uint32_t compare = 0;
    std::uint32_t polls = 0;

    std::chrono::nanoseconds frame{16'666'667};
    Budget budget;
    std::uint64_t rounds_done = 0;
    std::uint64_t abandoned = 0;
    std::uint64_t moved_early = 0;
    std::uint64_t too_late = 0;
    std::uint64_t too_soon = 0;
    std::uint64_t drew_while_polling = 0;
    std::uint64_t never_delivered = 0;

    // The commit of the target window, handled at `at`.
    void committed(Instant at);
    // One sample (none: refused), taken at `at` for a step that began at `began`.
    void sampled(std::optional<std::uint32_t> pixel, Instant began, Instant at);
    // Enters AwaitingCommit for a key pressed at `at`.
    void pressed(Instant at);
    void end_round();
    void finish(LatencyOutcome outcome);
    // The report, one line per entry.
    std::vector<std::string> report() const;
};

}  // namespace velmora::compositor
