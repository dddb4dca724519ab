#include "velmora/compositor/chrome/frame_report.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "velmora/log.hpp"

namespace velmora::compositor::frame_report {

namespace {

constexpr const char* target = "velmora_compositor::frame_report";
constexpr auto every = std::chrono::seconds(5);

std::uint32_t whole_ms(std::chrono::nanoseconds d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
}

struct Taken {
    std::uint64_t commits = 0;
    std::chrono::nanoseconds commit, idle, response, response_worst, present;
};

}  // namespace

void report(std::optional<Clock::time_point>& last_report, ChromeHub& hub) {
    report_at(last_report, hub, Clock::now());
}

void report_at(std::optional<Clock::time_point>& last_report, ChromeHub& hub, Clock::time_point now) {
    if (!last_report) last_report = now;
    if (now < *last_report || now - *last_report < every) return;

    const std::optional<Taken> taken = hub.frame_timings.with([](FrameTimings& timings) -> std::optional<Taken> {
        if (timings.commits.empty()) {
            // The other windows wait for a report that has commits to go with them.
            timings.commits = {};
            return std::nullopt;
        }
        Taken out{.commits = timings.commits.count,
                  .commit = timings.commits.mean(),
                  .idle = timings.idle.mean(),
                  .response = timings.response.mean(),
                  .response_worst = timings.response.worst,
                  .present = timings.present.mean()};
        timings = {};
        return out;
    });
    last_report = now;
    if (!taken) return;

    const auto chromes = hub.chromes.with([](const std::vector<Chrome>& list) { return list.size(); });
    log::debug(target, "frames",
               {log::Field::plain("commits", taken->commits), log::Field::plain("commit_ms", whole_ms(taken->commit)),
                log::Field::plain("idle_ms", whole_ms(taken->idle)),
                log::Field::plain("response_ms", whole_ms(taken->response)),
                log::Field::plain("response_worst_ms", whole_ms(taken->response_worst)),
                log::Field::plain("present_ms", whole_ms(taken->present)), log::Field::plain("chromes", chromes)});
}

}  // namespace velmora::compositor::frame_report
